// The demo database of the embedded mode: DATA/MORVA.FDB beside the program,
// created with its schema and sample data when it is missing.
#pragma once

#include "service/data_module.h"

namespace vesk95 {

// When the data module opens its database through the embedded engine and the
// file does not exist, creates it. A failure is reported on standard error and
// in the log; serving goes on (the remote functions then report the database
// error to their callers).
void PrepareDemoDatabase(TdmdmSrvr& dm);

}  // namespace vesk95

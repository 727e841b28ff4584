// Exception classes of the value layer: structural errors of value trees and
// datasets (ERtcInfo), failed conversions between value types (EConvertError) and
// the linked-object error (ERtcObjectLinks). Each carries only its message.
#pragma once

#include "base/exception.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(ERtcInfo, Exception);
VESK95_DECLARE_EXCEPTION(EConvertError, Exception);
VESK95_DECLARE_EXCEPTION(ERtcObjectLinks, Exception);

}  // namespace vesk95

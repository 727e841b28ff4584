// The remote value tree, all of it: the root and factories (value_object.h),
// the scalars (scalars.h), the holder, records and arrays (containers.h),
// datasets (dataset.h) and call records (function_info.h). Include this header
// for the whole model, or the one family a file needs.
#pragma once

#include "values/value_object.h"
#include "values/scalars.h"
#include "values/containers.h"
#include "values/dataset.h"
#include "values/function_info.h"

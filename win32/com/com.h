// The COM and OLE Automation layer in one include.
#pragma once

#include "win32/com/bstr.h"
#include "win32/com/class_desc.h"
#include "win32/com/class_objects.h"
#include "win32/com/com_errors.h"
#include "win32/com/connection_point.h"
#include "win32/com/interfaces.h"
#include "win32/com/module.h"
#include "win32/com/object.h"
#include "win32/com/safearray.h"
#include "win32/com/variant.h"

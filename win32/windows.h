// Everything of win32/ in one include, for code written against the Windows interfaces.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"

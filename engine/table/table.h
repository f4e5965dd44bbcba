// Everything the table engine offers, in one include.
#pragma once

#include "engine/table/dbf.h"
#include "engine/table/fields.h"
#include "engine/table/hooks.h"
#include "engine/table/locate.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/peekpoke.h"
#include "engine/table/workarea.h"

#pragma once

#include <pocketbase/pocketbase.h>
#include <pocketbase/record_service.h>

// The one backend client of the program, created by start-up before any screen exists and kept
// for the whole run. Null before start-up and after shutdown.
extern pocketbase::PocketBase* pb;

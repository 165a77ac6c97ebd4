#include "pb.h"

pocketbase::PocketBase* pb = nullptr;

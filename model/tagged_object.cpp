// Shared data objects: see tagged_object.h.
#include "model/tagged_object.h"

TaggedObject::~TaggedObject() = default;

// The instance lookups the instances above fill; the interpreter and the object
// base read them alike.
#include "Files/Code/VM_Instances.h"

VMInstances g_VMInstances;

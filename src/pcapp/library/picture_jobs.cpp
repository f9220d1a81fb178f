// The interface's signals are generated with it.
#include "pcapp/library/picture_jobs.h"

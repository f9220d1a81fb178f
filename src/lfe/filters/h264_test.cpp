#include "lfe/filters/h264.h"

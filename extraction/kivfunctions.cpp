#include "extraction/kivfunctions.h"

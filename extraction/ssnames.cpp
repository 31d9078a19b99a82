#include "extraction/ssnames.h"

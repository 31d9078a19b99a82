// The reader is all in its header, inline: the converter's loop runs it in
// place, which saves a call and a copy of the token for each token. This
// file keeps the header compiling on its own.
#include "convert/rtfreader.h"

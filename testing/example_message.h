// The bundled example message: a small mail with a subject, plain-text and
// HTML bodies, sender, display lists, message id, transport headers, two
// recipients, one attachment and the fixed-size property streams.
// examples/example.msg holds exactly these bytes (make_example writes it).

#ifndef KIVMSG_TESTING_EXAMPLE_MESSAGE_H_
#define KIVMSG_TESTING_EXAMPLE_MESSAGE_H_

#include "testing/cfb_builder.h"

namespace kivtest {

Bytes exampleMessage();

}  // namespace kivtest

#endif  // KIVMSG_TESTING_EXAMPLE_MESSAGE_H_

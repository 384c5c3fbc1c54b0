// Whole reads and writes on a descriptor: each goes on after a signal that
// interrupts it and ends only when every byte asked for has gone, or with a
// failure that says why.
#pragma once

#include <cstddef>

#include "status.h"

namespace abrlayers {

// Sends all of `size` bytes to the socket `fd`; a peer that has gone is a
// failure (EPIPE), never a SIGPIPE.
Status send_all(int fd, const void *data, size_t size);

// Reads exactly `size` bytes from `fd`; its end before them is a failure
// ("the stream ends early").
Status read_exact(int fd, void *data, size_t size);

}  // namespace abrlayers

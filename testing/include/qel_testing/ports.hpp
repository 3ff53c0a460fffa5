#pragma once

namespace qel::testing {

// A port on 127.0.0.1 that nothing listens on (bound once, then released);
// throws when no port can be bound.
int closed_port();

}  // namespace qel::testing

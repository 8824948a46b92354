#include "py/gil.h"

#include <unistd.h>

namespace pelmora::py {

void park_thread() noexcept {
  for (;;) pause();
}

}  // namespace pelmora::py

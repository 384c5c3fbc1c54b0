// The formats export writes (--format).
#pragma once

namespace abrlayers {

enum class Format { png, alpha, gbr, gih };

}  // namespace abrlayers

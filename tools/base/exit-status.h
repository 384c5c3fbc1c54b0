// The exit statuses of abrlayers, the same for every command.
#pragma once

namespace abrlayers {

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

}  // namespace abrlayers

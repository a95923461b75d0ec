#pragma once

#include <expected>

#include "base/error.h"

namespace updater::isolated {

// Why a step stops the isolated update, and the exit code it stops with.
struct Abort {
  base::Error error;
  int code = 0;
};

template <class T = void>
using Step = std::expected<T, Abort>;

inline std::unexpected<Abort> abortWith(base::Error error, int code) {
  return std::unexpected(Abort{std::move(error), code});
}

}  // namespace updater::isolated

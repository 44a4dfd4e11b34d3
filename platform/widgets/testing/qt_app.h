// The QApplication of a widget test, made on first use and kept to the end of the process.
#pragma once

namespace vel::testing {
void EnsureQApplication();
}  // namespace vel::testing

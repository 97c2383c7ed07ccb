// The three modes; each returns the process exit code.
#pragma once

namespace norvex {

int run_as_service();
int run_foreground_driver();
int run_desktop();

}  // namespace norvex

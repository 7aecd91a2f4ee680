// Captures what a call prints on standard output, for the printer tests.
#pragma once

#include <functional>
#include <string>

std::string capture_stdout(const std::function<void()>& body);

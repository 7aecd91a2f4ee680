// Making the configured target the object-file library's default.
#pragma once

// Stops the tool when the library does not know the configured name.
void select_default_target();

// Whether a switch still counts: later -O switches cancel earlier ones, and -fname/-fno-name
// (likewise -W and -m) cancel each other, the later one winning.
#pragma once

bool switch_still_live(int switchnum, int prefix_length);
void reset_switch_liveness();   // after the switch array changes
extern unsigned switch_generation;   // grows with every change of the switch array

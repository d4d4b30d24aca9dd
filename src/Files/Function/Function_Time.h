// The time-source builtins: time sources made, driven and read by index handles
// (type "time_source"), the beats-per-minute conversions, call_later and
// call_cancel. Getters turn the service's -1 into undefined.
#pragma once

// Registers the 21 builtins in their fixed order.
void InitTimeFunctions();

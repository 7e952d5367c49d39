#pragma once

// A loopback port nobody listens on right now, taken from below the range the system hands out
// for outgoing connections. A port inside that range with no listener can be chosen as a
// connection's own source port, and the connection then reaches itself (TCP simultaneous open):
// a test polling an agent that has just stopped would wait on its own request forever.
int freePort();

#pragma once

// TCP keepalive on a connection to a controller or a router (the CAPI
// remote transports, the call monitor): the first probe after 20 s without
// traffic, then one every 5 s; 4 unanswered probes (or data unacknowledged
// for as long) end the connection.
inline constexpr int KeepAliveIdleSeconds = 20;
inline constexpr int KeepAliveIntervalSeconds = 5;
inline constexpr int KeepAliveProbes = 4;
inline constexpr int KeepAliveLimitSeconds =
    KeepAliveIdleSeconds + KeepAliveIntervalSeconds * KeepAliveProbes;

// Switches the keepalive above on for a TCP socket; false (and nothing
// changed) for any other descriptor, such as a local controller's device.
bool EnableKeepAlive(int Fd);

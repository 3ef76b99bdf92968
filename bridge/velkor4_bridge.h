/* The token bridge's own entry point, beyond the 39 driver entry points and
   the virtual card's VelkorSimTriesLeft (which the bridge answers from the
   token's counter). For a tool that lists driver modules: its presence tells
   that a module is the bridge, and it names the token and the PKCS#11 module
   that the configuration gives a device byte.

   uint32_t VelkorBridgeToken(uint32_t device, char* buffer, uint32_t size)
   writes "LABEL<TAB>MODULE-PATH" and a terminating NUL to buffer; returns
   '1' (VELKOR_SIM_OK), 'U' when the configuration (missing or not
   understood) names nothing for the device, 'O' for a device above 9 or a
   buffer too small, 'A' for a null buffer. It reads the configuration
   only: no module is loaded and no token opened. Valid C and C++. */
#ifndef VELKOR4_BRIDGE_H
#define VELKOR4_BRIDGE_H

#define VELKOR_BRIDGE_TOKEN_ENTRY "VelkorBridgeToken"

#endif

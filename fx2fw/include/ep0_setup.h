/* A SETUP packet handed to standard_request or the includer's vendor_request
 * (both return 0 to stall); anything else is stalled. The handshake is
 * released in every case. */
#ifndef FX2C_EP0_SETUP_H
#define FX2C_EP0_SETUP_H

static void setup_request(void) {
    unsigned char type = SETUPDAT[0] & 0x60;
    unsigned char ok = type == 0x00 ? standard_request() : type == 0x40 ? vendor_request() : 0;
    if (!ok) {
        EP0CS |= bmEPSTALL;
    }
    EP0CS |= bmHSNAK;
}

#endif

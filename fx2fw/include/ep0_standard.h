/* Endpoint 0's standard requests for firmware that has re-enumerated: the
 * device, configuration and language descriptors through SUDPTR, one
 * configuration with one interface. The includer defines DESCRIPTORS (their
 * word-aligned address: device at +0, configuration at +18, string 0 at +36)
 * and `configuration`, and includes this after fx2regs.h. */
#ifndef FX2C_EP0_STANDARD_H
#define FX2C_EP0_STANDARD_H

#define GET_STATUS 0x00
#define CLEAR_FEATURE 0x01
#define SET_FEATURE 0x03
#define GET_DESCRIPTOR 0x06
#define GET_CONFIGURATION 0x08
#define SET_CONFIGURATION 0x09
#define GET_INTERFACE 0x0A
#define SET_INTERFACE 0x0B

/* Arms endpoint 0 with `length` bytes of EP0BUF. */
static void send(unsigned char length) {
    EP0BCH = 0;
    EP0BCL = length;
}

static void descriptor(unsigned char offset) {
    SUDPTRH = DESCRIPTORS >> 8;
    SUDPTRL = (DESCRIPTORS & 0xFF) + offset;
}

/* Returns 0 when the request is to be stalled. */
static unsigned char standard_request(void) {
    switch (SETUPDAT[1]) {
        case GET_DESCRIPTOR:
            if (SETUPDAT[3] == 1) {
                descriptor(0);
            } else if (SETUPDAT[3] == 2 && SETUPDAT[2] == 0) {
                descriptor(18);
            } else if (SETUPDAT[3] == 3 && SETUPDAT[2] == 0) {
                descriptor(36);
            } else {
                return 0;
            }
            return 1;
        case SET_CONFIGURATION:
            if (SETUPDAT[2] > 1) {
                return 0;
            }
            configuration = SETUPDAT[2];
            return 1;
        case GET_CONFIGURATION:
            EP0BUF[0] = configuration;
            send(1);
            return 1;
        case GET_STATUS:
            EP0BUF[0] = 0;
            EP0BUF[1] = 0;
            send(2);
            return 1;
        case GET_INTERFACE:
            EP0BUF[0] = 0;
            send(1);
            return 1;
        case SET_INTERFACE:
            return SETUPDAT[2] == 0 && SETUPDAT[4] == 0;
        case CLEAR_FEATURE:
        case SET_FEATURE:
            return 1;
        default:
            return 0;
    }
}

#endif

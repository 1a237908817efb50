/* Test firmware for endpoint transfers: it re-enumerates as 0925:3882 with one
 * vendor interface of two alternate settings, and answers the standard
 * requests for them. Its endpoints:
 *   alternate 0: EP2 OUT bulk 512, EP6 IN bulk 512, EP1 OUT and EP1 IN interrupt 64
 *   alternate 1: EP4 OUT bulk 512, EP8 IN bulk 512
 * String 1 is "Q". No vendor request is answered. */
#include "descriptors.h"
#include "fx2regs.h"

#define DESCRIPTORS 0x3C00
#define CONFIG_LENGTH 69
#define STRING0 (18 + CONFIG_LENGTH + 1) /* word-aligned */
#define STRING1 (STRING0 + 4)

#define ENDPOINT(address, type, size) 0x07, 0x05, address, type, (size)&0xFF, (size) >> 8, 0x01
#define BULK 0x02
#define INTERRUPT 0x03

/* clang-format off */
__code __at(DESCRIPTORS) const unsigned char descriptors[STRING1 + 4] = {
    DEVICE_DESCRIPTOR(0x25, 0x09, 0x82, 0x38),
    0x09, 0x02, CONFIG_LENGTH, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
    0x09, 0x04, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x00,
    ENDPOINT(0x02, BULK, 512), ENDPOINT(0x86, BULK, 512),
    ENDPOINT(0x01, INTERRUPT, 64), ENDPOINT(0x81, INTERRUPT, 64),
    0x09, 0x04, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0x00,
    ENDPOINT(0x04, BULK, 512), ENDPOINT(0x88, BULK, 512),
    0x00,
    0x04, 0x03, 0x09, 0x04,
    0x04, 0x03, 'Q', 0x00};
/* clang-format on */

#define GET_STATUS 0x00
#define CLEAR_FEATURE 0x01
#define SET_FEATURE 0x03
#define GET_DESCRIPTOR 0x06
#define GET_CONFIGURATION 0x08
#define SET_CONFIGURATION 0x09
#define GET_INTERFACE 0x0A
#define SET_INTERFACE 0x0B

static unsigned char configuration;
static unsigned char alternate;

#include "ms_timer.h"

static void send(unsigned char length) {
    EP0BCH = 0;
    EP0BCL = length;
}

static void descriptor(unsigned char offset) {
    SUDPTRH = DESCRIPTORS >> 8;
    SUDPTRL = (DESCRIPTORS & 0xFF) + offset;
}

static unsigned char standard_request(void) {
    switch (SETUPDAT[1]) {
        case GET_DESCRIPTOR:
            if (SETUPDAT[3] == 1) {
                descriptor(0);
            } else if (SETUPDAT[3] == 2 && SETUPDAT[2] == 0) {
                descriptor(18);
            } else if (SETUPDAT[3] == 3 && SETUPDAT[2] == 0) {
                descriptor(STRING0);
            } else if (SETUPDAT[3] == 3 && SETUPDAT[2] == 1) {
                descriptor(STRING1);
            } else {
                return 0;
            }
            return 1;
        case SET_CONFIGURATION:
            if (SETUPDAT[2] > 1) {
                return 0;
            }
            configuration = SETUPDAT[2];
            alternate = 0;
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
            EP0BUF[0] = alternate;
            send(1);
            return 1;
        case SET_INTERFACE:
            if (SETUPDAT[2] > 1 || SETUPDAT[4] != 0) {
                return 0;
            }
            alternate = SETUPDAT[2];
            return 1;
        case CLEAR_FEATURE:
        case SET_FEATURE:
            return 1;
        default:
            return 0;
    }
}

static unsigned char vendor_request(void) {
    return 0;
}

#include "ep0_setup.h"

void main(void) {
    CPUCS = (CPUCS & ~CPUCS_CLKSPD_MASK) | CPUCS_CLKSPD_48MHZ;
    TMOD = 0x01;
    /* Leave the bus for 100 ms and come back under the IDs above. */
    USBCS |= bmDISCON | bmRENUM;
    for (unsigned char ms = 0; ms < 100; ++ms) {
        restart_timer();
        while (!TF0) {
        }
    }
    USBIRQ = 0xFF;
    EPIRQ = 0xFF;
    USBCS &= ~bmDISCON;
    for (;;) {
        if (USBIRQ & bmSUDAV) {
            USBIRQ = bmSUDAV;
            setup_request();
        }
    }
}

/* Quorvel's second-stage loader for FX2 boards. The host loads it into RAM over
 * 0xA0; it takes the board off the bus and brings it back as a bare FX2
 * (04B4:8613, bcdDevice 0x0001), then answers three vendor requests:
 *
 *   0xA2 OUT/IN  EEPROM write/read; wValue is the EEPROM address.
 *   0xA3 OUT/IN  memory write/read anywhere in the 64 KB data space at wValue.
 *   0xAE IN      identify: "QVLD", version, address width (0 none, 1, 2),
 *                the EEPROM's I2C address, the page size used for writes.
 *
 * The EEPROM is found at start as the boot ROM finds it: one-byte addresses at
 * I2C address 0x50, else two-byte addresses at 0x51. Writes go in pages of 8
 * (one-byte parts) or 32 bytes (the smallest page of the two-byte parts), each
 * followed by acknowledge polling through the write cycle. A NAK, a bus error,
 * a write cycle that does not end or a range past the EEPROM's addresses is
 * stalled. The loader occupies 0x0000-0x10FF. */
#include "descriptors.h"
#include "fx2regs.h"
#include "loader_requests.h"

#define DESCRIPTORS 0x1000
/* clang-format off */
__code __at(DESCRIPTORS) const unsigned char descriptors[40] = {
    DEVICE_DESCRIPTOR(0xB4, 0x04, 0x13, 0x86), /* 04B4:8613 */
    CONFIGURATION_AND_LANGUAGES};
/* clang-format on */

/* Polls of I2CS before a byte or a STOP counts as lost: well over the 90 us a
 * byte takes at 100 kHz. */
#define I2C_POLLS 20000
/* The longest write cycle of the parts in use is 10 ms. */
#define WRITE_CYCLE_MS 20

static unsigned char configuration;
static unsigned char eeprom_address; /* 7-bit; 0 when no EEPROM answered */
static unsigned char two_byte;
static unsigned char page_size;
static unsigned int ms_left;

#include "ep0_standard.h"

#include "ms_timer.h"

static void start_timeout(unsigned int ms) {
    ms_left = ms;
    restart_timer();
}

static unsigned char timed_out(void) {
    if (!TF0) {
        return 0;
    }
    restart_timer();
    if (ms_left == 0) {
        return 1;
    }
    --ms_left;
    return 0;
}

/* The byte or START just given to the controller is done, without a bus error. */
static unsigned char i2c_done(void) {
    unsigned int polls = I2C_POLLS;
    while (!(I2CS & bmDONE)) {
        if (--polls == 0) {
            return 0;
        }
    }
    return !(I2CS & bmBERR);
}

static unsigned char i2c_send(unsigned char byte) {
    I2DAT = byte;
    return i2c_done() && (I2CS & bmACK);
}

static unsigned char i2c_start(unsigned char address_byte) {
    I2CS |= bmSTART;
    return i2c_send(address_byte);
}

static void i2c_wait_stop(void) {
    unsigned int polls = I2C_POLLS;
    while ((I2CS & bmSTOP) && --polls) {
    }
}

static void i2c_stop(void) {
    I2CS |= bmSTOP;
    i2c_wait_stop();
}

/* Acknowledge polling: true once the chip at `address` answers, which it does
 * not while a write cycle runs. */
static unsigned char wait_ready(unsigned char address) {
    start_timeout(WRITE_CYCLE_MS);
    for (;;) {
        unsigned char acked = i2c_start(address << 1);
        i2c_stop();
        if (acked) {
            return 1;
        }
        if (timed_out()) {
            return 0;
        }
    }
}

static void find_eeprom(void) {
    if (wait_ready(0x50)) {
        eeprom_address = 0x50;
        two_byte = 0;
        page_size = 8;
    } else if (wait_ready(0x51)) {
        eeprom_address = 0x51;
        two_byte = 1;
        page_size = 32;
    }
}

/* START, the EEPROM's address for writing, then the address within it. */
static unsigned char select(unsigned int at) {
    if (!i2c_start(eeprom_address << 1)) {
        return 0;
    }
    if (two_byte && !i2c_send(at >> 8)) {
        return 0;
    }
    return i2c_send(at & 0xFF);
}

/* n bytes of EP0BUF from `offset`, all within one page. */
static unsigned char write_page(unsigned int at, unsigned char offset, unsigned char n) {
    unsigned char ok = select(at);
    while (ok && n--) {
        ok = i2c_send(EP0BUF[offset++]);
    }
    i2c_stop();
    return ok && wait_ready(eeprom_address);
}

/* n (1-64) bytes from `at` into EP0BUF: a random read, START again, sequential read. */
static unsigned char read_into_ep0(unsigned int at, unsigned char n) {
    unsigned char i;
    if (!select(at) || !i2c_start((eeprom_address << 1) | 1)) {
        i2c_stop();
        return 0;
    }
    if (n == 1) {
        I2CS |= bmLASTRD;
    }
    (void)I2DAT; /* clocks in the first byte */
    for (i = 0; i < n; ++i) {
        if (!i2c_done()) {
            I2CS |= bmLASTRD;
            i2c_stop();
            (void)I2DAT;
            return 0;
        }
        if (i + 2 == n) {
            I2CS |= bmLASTRD;
        }
        if (i + 1 == n) {
            I2CS |= bmSTOP;
        }
        EP0BUF[i] = I2DAT;
    }
    i2c_wait_stop();
    return 1;
}

static unsigned char in_range(unsigned int at, unsigned int length) {
    unsigned long end = (unsigned long)at + length;
    return eeprom_address && end <= (two_byte ? 0x10000UL : 0x100UL);
}

/* The next OUT packet in EP0BUF; its byte count, 0 when there was none. */
static unsigned char receive(void) {
    EP0BCL = 0; /* arm endpoint 0 for the data stage */
    while (EP0CS & bmEPBUSY) {
    }
    return EP0BCL;
}

/* One IN packet, handed to the host before the next is made. */
static void send_packet(unsigned char length) {
    send(length);
    while (EP0CS & bmEPBUSY) {
    }
}

static unsigned char packet_length(unsigned int left) {
    return left > 64 ? 64 : (unsigned char)left;
}

static unsigned char eeprom_write(unsigned int at, unsigned int length) {
    if (!in_range(at, length)) {
        return 0;
    }
    while (length) {
        unsigned char n = receive();
        unsigned char offset = 0;
        if (n == 0 || n > length) {
            return 0;
        }
        length -= n;
        while (offset < n) {
            unsigned char room = page_size - (at & (page_size - 1));
            unsigned char run = n - offset < room ? n - offset : room;
            if (!write_page(at, offset, run)) {
                return 0;
            }
            at += run;
            offset += run;
        }
    }
    return 1;
}

static unsigned char eeprom_read(unsigned int at, unsigned int length) {
    if (!in_range(at, length)) {
        return 0;
    }
    while (length) {
        unsigned char n = packet_length(length);
        if (!read_into_ep0(at, n)) {
            return 0;
        }
        send_packet(n);
        at += n;
        length -= n;
    }
    return 1;
}

static unsigned char memory_write(unsigned int at, unsigned int length) {
    if ((unsigned long)at + length > 0x10000UL) {
        return 0;
    }
    while (length) {
        unsigned char n = receive();
        unsigned char i;
        if (n == 0 || n > length) {
            return 0;
        }
        for (i = 0; i < n; ++i) {
            *(__xdata unsigned char*)at++ = EP0BUF[i];
        }
        length -= n;
    }
    return 1;
}

static unsigned char memory_read(unsigned int at, unsigned int length) {
    if ((unsigned long)at + length > 0x10000UL) {
        return 0;
    }
    while (length) {
        unsigned char n = packet_length(length);
        unsigned char i;
        for (i = 0; i < n; ++i) {
            EP0BUF[i] = *(__xdata unsigned char*)at++;
        }
        send_packet(n);
        length -= n;
    }
    return 1;
}

static unsigned char identify(void) {
    EP0BUF[0] = 'Q';
    EP0BUF[1] = 'V';
    EP0BUF[2] = 'L';
    EP0BUF[3] = 'D';
    EP0BUF[4] = LOADER_VERSION;
    EP0BUF[5] = eeprom_address ? two_byte + 1 : 0;
    EP0BUF[6] = eeprom_address;
    EP0BUF[7] = eeprom_address ? page_size : 0;
    send_packet(SETUPDAT[6] < 8 && SETUPDAT[7] == 0 ? SETUPDAT[6] : 8);
    return 1;
}

static unsigned char vendor_request(void) {
    unsigned char in = SETUPDAT[0] & 0x80;
    unsigned int at = SETUPDAT[2] | (SETUPDAT[3] << 8);
    unsigned int length = SETUPDAT[6] | (SETUPDAT[7] << 8);
    switch (SETUPDAT[1]) {
        case LOADER_REQ_EEPROM:
            return in ? eeprom_read(at, length) : eeprom_write(at, length);
        case LOADER_REQ_MEMORY:
            return in ? memory_read(at, length) : memory_write(at, length);
        case LOADER_REQ_IDENTIFY:
            return in && identify();
        default:
            return 0;
    }
}

#include "ep0_setup.h"

static void wait_ms(unsigned int ms) {
    start_timeout(ms);
    while (!timed_out()) {
    }
}

void main(void) {
    CPUCS = (CPUCS & ~CPUCS_CLKSPD_MASK) | CPUCS_CLKSPD_48MHZ;
    TMOD = 0x01;
    find_eeprom();
    /* Leave the bus and come back as the loader. */
    USBCS |= bmDISCON | bmRENUM;
    wait_ms(100);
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

/* A CPU-bound C program for the 8051 core's benchmark: CRC-32 over 8 KB of
 * XDATA, a sort of 512 ints, and 32-bit multiplies and divides. The results go
 * to XDATA at RESULTS for the benchmark to check; then it jumps to HALT, an
 * SJMP $ where the benchmark stops. Built by sdcc with its code below 0x0FF0. */
#include <stdint.h>

#define HALT 0x0FFE
#define RESULTS 0x3F00

__code __at(HALT) const unsigned char halt[2] = {0x80, 0xFE}; /* SJMP $ */

__xdata __at(0x1000) uint8_t buffer[0x2000];
__xdata __at(0x3000) int values[512];

struct results {
    uint32_t crc;
    uint32_t arithmetic;
    uint8_t sorted;
};
__xdata __at(RESULTS)
struct results results;

static void fill(void) {
    uint16_t seed = 1;
    for (uint16_t i = 0; i < sizeof buffer; ++i) {
        seed = seed * 25173u + 13849u;
        buffer[i] = seed >> 8;
    }
    for (uint16_t i = 0; i < 512; ++i) {
        seed = seed * 25173u + 13849u;
        values[i] = (int)seed;
    }
}

static uint32_t crc32(void) {
    uint32_t crc = 0xFFFFFFFFul;
    for (uint16_t i = 0; i < sizeof buffer; ++i) {
        crc ^= buffer[i];
        for (uint8_t bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320ul : crc >> 1;
        }
    }
    return ~crc;
}

/* Shell sort. */
static void sort(void) {
    for (uint16_t gap = 256; gap > 0; gap >>= 1) {
        for (uint16_t i = gap; i < 512; ++i) {
            const int v = values[i];
            uint16_t j = i;
            while (j >= gap && values[j - gap] > v) {
                values[j] = values[j - gap];
                j -= gap;
            }
            values[j] = v;
        }
    }
}

static uint8_t is_sorted(void) {
    for (uint16_t i = 1; i < 512; ++i) {
        if (values[i - 1] > values[i]) {
            return 0;
        }
    }
    return 1;
}

static uint32_t arithmetic(void) {
    uint32_t sum = 0;
    uint32_t x = 123456789ul;
    for (uint16_t i = 1; i <= 300; ++i) {
        x = x * 1103515245ul + 12345ul;
        sum += x / (i * 7u + 3u) + x % 1000u;
    }
    return sum;
}

void main(void) {
    fill();
    results.crc = crc32();
    sort();
    results.sorted = is_sorted();
    results.arithmetic = arithmetic();
    __asm ljmp HALT __endasm;
}

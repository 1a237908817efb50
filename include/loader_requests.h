/* The vendor requests of Quorvel's EEPROM loader (fx2fw/loader), shared by the
 * loader itself and the host side that talks to it. Plain C for sdcc and C++. */
#ifndef QUORVEL_LOADER_REQUESTS_H
#define QUORVEL_LOADER_REQUESTS_H

#define LOADER_REQ_EEPROM 0xA2   /* OUT/IN, wValue: EEPROM address */
#define LOADER_REQ_MEMORY 0xA3   /* OUT/IN, wValue: data-space address */
#define LOADER_REQ_IDENTIFY 0xAE /* IN: LOADER_IDENTIFY_BYTES, see loader.c */
#define LOADER_VERSION 1
#define LOADER_IDENTIFY_BYTES 8

#endif

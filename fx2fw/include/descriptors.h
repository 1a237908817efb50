/* The descriptors our firmware answers with, after its own device descriptor:
 * SUDPTR needs them word-aligned, so they sit at DESCRIPTORS as the device (+0),
 * the configuration (+18) and string 0 (+36). */
#ifndef FX2C_DESCRIPTORS_H
#define FX2C_DESCRIPTORS_H

/* A USB 2.0 vendor-class device with a 64-byte endpoint 0 and one configuration. */
#define DEVICE_DESCRIPTOR(vidl, vidh, pidl, pidh)                                             \
    0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40, vidl, vidh, pidl, pidh, 0x01, 0x00, 0x00, \
        0x00, 0x00, 0x01

/* Configuration 1, bus-powered 100 mA, one vendor interface without endpoints;
 * then string 0: US English. */
#define CONFIGURATION_AND_LANGUAGES                                                           \
    0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, \
        0xFF, 0xFF, 0x00, 0x04, 0x03, 0x09, 0x04

#endif

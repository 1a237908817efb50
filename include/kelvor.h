/* The device library contract: the entries Quorvel calls in libkelvor.so and
 * libkelvor-sim.so. Arguments and results are 32-bit unsigned; a result of 0
 * means success and any other value is a Windows-style system error code. */
#ifndef KELVOR_H
#define KELVOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KELVOR_BUILDING_LIBRARY)
#define KELVOR_API __attribute__((visibility("default")))
#else
#define KELVOR_API
#endif

/* Result codes the program and its device libraries produce. */
enum {
    KELVOR_SUCCESS = 0,
    KELVOR_ERROR_FILE_NOT_FOUND = 2,
    KELVOR_ERROR_ACCESS_DENIED = 5,
    KELVOR_ERROR_NOT_ENOUGH_MEMORY = 8,
    KELVOR_ERROR_INVALID_DATA = 13,
    KELVOR_ERROR_GEN_FAILURE = 31,       /* the device stalled the request */
    KELVOR_ERROR_SHARING_VIOLATION = 32, /* another program is writing the file */
    KELVOR_ERROR_NOT_SUPPORTED = 50,
    KELVOR_ERROR_INVALID_PARAMETER = 87,
    KELVOR_ERROR_SEM_TIMEOUT = 121,    /* the device did not answer in time */
    KELVOR_ERROR_MOD_NOT_FOUND = 126,  /* the device library is not loaded */
    KELVOR_ERROR_PROC_NOT_FOUND = 127, /* the library lacks the entry */
    KELVOR_ERROR_BUSY = 170,
    KELVOR_ERROR_BAD_FILE_TYPE = 222,     /* a pipe, terminal or device where a file was wanted */
    KELVOR_ERROR_FILE_TOO_LARGE = 223,    /* a file past the size the program reads */
    KELVOR_ERROR_MORE_DATA = 234,         /* the device sent more than the buffer holds */
    KELVOR_ERROR_BAD_BUS_DIRECTORY = 267, /* the simulated bus directory is unusable */
    KELVOR_ERROR_OPERATION_ABORTED = 995,
    KELVOR_ERROR_IO_DEVICE = 1117,
    KELVOR_ERROR_DEVICE_NOT_CONNECTED = 1167,
    KELVOR_ERROR_INTERNAL_ERROR = 1359,
    /* Quorvel's own code (customer bit 29 set): RAM read back after an upload
     * differs from the image that was written. */
    KELVOR_ERROR_VERIFY_MISMATCH = 0x20000001,
    /* EEPROM programming through Quorvel's loader: the board does not answer
     * as the loader, no EEPROM answers on its I2C bus, the image is larger
     * than the EEPROM, the EEPROM read back differs from the image written. */
    KELVOR_ERROR_NO_LOADER = 0x20000002,
    KELVOR_ERROR_NO_EEPROM = 0x20000003,
    KELVOR_ERROR_EEPROM_TOO_SMALL = 0x20000004,
    KELVOR_ERROR_EEPROM_MISMATCH = 0x20000005,
    /* Endpoint transfers: no endpoint with that address in the interfaces'
     * alternate settings now in use; the endpoint is there, but its direction
     * (bit 7 of its address) is not the transfer's; no interface or alternate
     * setting with that number; a kernel driver holds the interface
     * (KELVOR_GetLastErrorText names it and says how to free it). */
    KELVOR_ERROR_NO_ENDPOINT = 0x20000006,
    KELVOR_ERROR_WRONG_DIRECTION = 0x20000007,
    KELVOR_ERROR_NO_INTERFACE = 0x20000008,
    KELVOR_ERROR_KERNEL_DRIVER = 0x20000009
};

/* Limits both device libraries enforce. A device index of KELVOR_MAX_DEVICES or
 * more, a request above KELVOR_MAX_REQUEST, a value or index above
 * KELVOR_MAX_FIELD, a data stage longer than KELVOR_MAX_TRANSFER bytes (the most
 * one control transfer carries through usbfs) or a missing buffer for a
 * non-empty data stage gives 87, and nothing is sent. */
enum {
    KELVOR_MAX_DEVICES = 32,
    KELVOR_MAX_REQUEST = 0xFF,
    KELVOR_MAX_FIELD = 0xFFFF,
    KELVOR_MAX_TRANSFER = 4096
};

/* Holding a board. A process holds a board from its first vendor request to it
 * until its KELVOR_CloseDevice for that index (or until the process ends). While
 * one process holds a board, vendor requests to it from any other process give
 * 170 (busy) and are not sent; GetDevices and QueryDeviceInfo still answer. A
 * caller that sends a sequence which must not be interleaved (an upload) sends
 * it between its first request and the close; a caller that sends one request
 * closes right after it, so that it never keeps a board held while idle. A held
 * board that re-enumerates stays held: the library holds it again when it first
 * sees it back at the same index. */

/* Threads. Every entry may be called from several threads of one process at
 * once. Calls for different devices each get their own result, as if made one
 * after another: the libraries serialise them inside (a request may wait for
 * another thread's request to finish, never fail because of it). Keeping a
 * sequence for one device together stays the caller's job, and ClearDevices
 * lets go of every device, so it is not called while other threads are in the
 * middle of a sequence. */

/* Bit i of the result is set when a device with index i (0..31) is present. */
KELVOR_API uint32_t GetDevices(void);
/* Fills the product ID of a device; the four reserved arguments are always null. */
KELVOR_API uint32_t QueryDeviceInfo(uint32_t device, uint32_t* productId, void* reserved1,
                                    void* reserved2, void* reserved3, void* reserved4);
/* Lets go of a device's handle. */
KELVOR_API uint32_t KELVOR_CloseDevice(uint32_t device);
/* Forgets every device; the next GetDevices enumerates afresh. */
KELVOR_API uint32_t ClearDevices(void);
/* Refreshes the library's view of the bus. */
KELVOR_API uint32_t KELVOR_ReloadDeviceLinks(void);
/* One vendor request with an OUT data stage of `count` bytes. */
KELVOR_API uint32_t GenericVendorWrite(uint32_t device, uint32_t request, uint32_t value,
                                       uint32_t index, uint32_t count, const uint8_t* data);
/* One vendor request with an IN data stage; *count is the buffer size on entry
 * and, on every return, the number of bytes received (0 when the request was
 * refused or failed before any data arrived). */
KELVOR_API uint32_t GenericVendorRead(uint32_t device, uint32_t request, uint32_t value,
                                      uint32_t index, uint32_t* count, uint8_t* buffer);

/* Optional change feed. KELVOR_GetChangeFeed returns a file descriptor that
 * becomes readable when boards arrive or leave (-1 when the library has none);
 * the library owns it. KELVOR_ReadChangeFeed drains it and returns what
 * happened since the last call, as KELVOR_CHANGE_* bits. */
enum { KELVOR_CHANGE_ARRIVAL = 1u, KELVOR_CHANGE_REMOVAL = 2u };
KELVOR_API int KELVOR_GetChangeFeed(void);
KELVOR_API uint32_t KELVOR_ReadChangeFeed(void);

/* Optional: where a device is plugged and what it says of itself. 0 with
 * *details filled, 1167 when no device has that index, 87 for a bad index or a
 * null pointer. The port path is the bus and the hub ports leading to the
 * device as the kernel names them ("1-2.3"); it stays the same while the
 * device re-enumerates. The serial number string is printable ASCII (other
 * characters as '?'), empty when the device has none. Both NUL-terminated. */
enum { KELVOR_PORT_PATH_SIZE = 32, KELVOR_SERIAL_SIZE = 128 };
typedef struct KelvorDeviceDetails {
    uint16_t vendorId;
    uint16_t productId;
    char portPath[KELVOR_PORT_PATH_SIZE];
    char serial[KELVOR_SERIAL_SIZE];
} KelvorDeviceDetails;
KELVOR_API uint32_t KELVOR_GetDeviceDetails(uint32_t device, KelvorDeviceDetails* details);

/* Optional: endpoints, interfaces and descriptors. A library has all five or
 * none; the binding offers them only when it has them.
 *
 * KELVOR_EndpointWrite and KELVOR_EndpointRead make one bulk or interrupt
 * transfer (the endpoint descriptor says which) on the endpoint with this
 * address: bit 7 set for IN (read), clear for OUT (write). *count is the byte
 * count asked for on entry and, on every return, the bytes done, also after a
 * timeout, a stall or an unplug part-way. The library claims the interface
 * whose alternate setting in use has the endpoint, and keeps it claimed until
 * KELVOR_CloseDevice; it never detaches a kernel driver. Results: 0; 87 for
 * a bad index, an address above 0xFF, a count above
 * KELVOR_MAX_ENDPOINT_TRANSFER, a missing buffer for a non-empty transfer, a
 * timeout of 0 or above KELVOR_MAX_TIMEOUT_MS (nothing sent); 0x20000007 when
 * bit 7 is not the call's direction, or the endpoint number is there only the
 * other way; 0x20000006 when no endpoint has the address; 50 for a control or
 * isochronous endpoint; 0x20000009 when a kernel driver holds the interface;
 * 121 when the timeout passed first (the endpoint stays usable: the transfer
 * is cancelled); 31 when the device stalled the endpoint (the halt is cleared
 * afterwards, so the next transfer is tried afresh); 1167 when the device has
 * left or leaves the bus meanwhile; 170 when another process holds the board.
 * A transfer holds the board as a vendor request does.
 *
 * KELVOR_SelectInterface claims the interface and selects the alternate
 * setting (SET_INTERFACE); its endpoints are then the ones transfers find.
 * 0x20000008 when the configuration in use has no such interface or
 * alternate setting, 0x20000009 for a kernel driver, else as above.
 *
 * KELVOR_ReadDescriptor reads a descriptor with GET_DESCRIPTOR: type, index
 * (0-255) and language ID (0-0xFFFF; 0 for all but strings). *count is the
 * buffer size on entry (at most KELVOR_MAX_TRANSFER) and the length read on
 * every return. 31 when the device stalls it (it has no such descriptor).
 *
 * KELVOR_GetLastErrorText copies the text of this thread's last failed call
 * to the other four into text (NUL-terminated, cut to size) and returns its
 * full length; "" when the call had nothing to say beyond its code. */
enum {
    KELVOR_MAX_ENDPOINT_TRANSFER = 1u << 20,
    KELVOR_MAX_TIMEOUT_MS = 60000,
    KELVOR_ENDPOINT_IN = 0x80u
};
KELVOR_API uint32_t KELVOR_EndpointWrite(uint32_t device, uint32_t endpoint, uint32_t timeoutMs,
                                         uint32_t* count, const uint8_t* data);
KELVOR_API uint32_t KELVOR_EndpointRead(uint32_t device, uint32_t endpoint, uint32_t timeoutMs,
                                        uint32_t* count, uint8_t* buffer);
KELVOR_API uint32_t KELVOR_SelectInterface(uint32_t device, uint32_t interfaceNumber,
                                           uint32_t alternateSetting);
KELVOR_API uint32_t KELVOR_ReadDescriptor(uint32_t device, uint32_t type, uint32_t index,
                                          uint32_t language, uint32_t* count, uint8_t* buffer);
KELVOR_API uint32_t KELVOR_GetLastErrorText(char* text, uint32_t size);

typedef uint32_t (*KelvorGetDevicesFn)(void);
typedef uint32_t (*KelvorQueryDeviceInfoFn)(uint32_t, uint32_t*, void*, void*, void*, void*);
typedef uint32_t (*KelvorCloseDeviceFn)(uint32_t);
typedef uint32_t (*KelvorClearDevicesFn)(void);
typedef uint32_t (*KelvorReloadDeviceLinksFn)(void);
typedef uint32_t (*KelvorGenericVendorWriteFn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                               const uint8_t*);
typedef uint32_t (*KelvorGenericVendorReadFn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*,
                                              uint8_t*);
typedef int (*KelvorGetChangeFeedFn)(void);
typedef uint32_t (*KelvorReadChangeFeedFn)(void);
typedef uint32_t (*KelvorGetDeviceDetailsFn)(uint32_t, KelvorDeviceDetails*);
typedef uint32_t (*KelvorEndpointWriteFn)(uint32_t, uint32_t, uint32_t, uint32_t*, const uint8_t*);
typedef uint32_t (*KelvorEndpointReadFn)(uint32_t, uint32_t, uint32_t, uint32_t*, uint8_t*);
typedef uint32_t (*KelvorSelectInterfaceFn)(uint32_t, uint32_t, uint32_t);
typedef uint32_t (*KelvorReadDescriptorFn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*,
                                           uint8_t*);
typedef uint32_t (*KelvorGetLastErrorTextFn)(char*, uint32_t);

/* The entry points a caller uses; the binding fills it from the loaded
 * library, tests fill it with recording fakes. */
typedef struct KelvorEntries {
    KelvorGetDevicesFn GetDevices;
    KelvorQueryDeviceInfoFn QueryDeviceInfo;
    KelvorCloseDeviceFn KELVOR_CloseDevice;
    KelvorClearDevicesFn ClearDevices;
    KelvorReloadDeviceLinksFn KELVOR_ReloadDeviceLinks;
    KelvorGenericVendorWriteFn GenericVendorWrite;
    KelvorGenericVendorReadFn GenericVendorRead;
} KelvorEntries;

/* The optional endpoint entries; all null when the library lacks them. */
typedef struct KelvorEndpointEntries {
    KelvorEndpointWriteFn KELVOR_EndpointWrite;
    KelvorEndpointReadFn KELVOR_EndpointRead;
    KelvorSelectInterfaceFn KELVOR_SelectInterface;
    KelvorReadDescriptorFn KELVOR_ReadDescriptor;
    KelvorGetLastErrorTextFn KELVOR_GetLastErrorText;
} KelvorEndpointEntries;

#ifdef __cplusplus
}
#endif

#endif /* KELVOR_H */

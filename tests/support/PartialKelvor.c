/* A device library that has only some of the entries, for the binding's tests:
 * the exports below, each handed to the recording fake scripted in
 * PartialKelvorScript.cpp. */
#include <kelvor.h>

#include "PartialKelvorScript.h"

KELVOR_API uint32_t GetDevices(void) {
    return PartialKelvorEntries()->GetDevices();
}

KELVOR_API uint32_t QueryDeviceInfo(uint32_t device, uint32_t* productId, void* reserved1,
                                    void* reserved2, void* reserved3, void* reserved4) {
    return PartialKelvorEntries()->QueryDeviceInfo(device, productId, reserved1, reserved2,
                                                   reserved3, reserved4);
}

KELVOR_API uint32_t GenericVendorWrite(uint32_t device, uint32_t request, uint32_t value,
                                       uint32_t index, uint32_t count, const uint8_t* data) {
    return PartialKelvorEntries()->GenericVendorWrite(device, request, value, index, count, data);
}

/* Half a change feed does not count as one. */
KELVOR_API int KELVOR_GetChangeFeed(void) {
    return 0;
}

/* Nor do some of the endpoint entries. */
KELVOR_API uint32_t KELVOR_EndpointRead(uint32_t device, uint32_t endpoint, uint32_t timeoutMs,
                                        uint32_t* count, uint8_t* buffer) {
    (void)device;
    (void)endpoint;
    (void)timeoutMs;
    (void)buffer;
    *count = 0;
    return 0;
}

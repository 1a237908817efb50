/* A device library that has only some of the entries, for the binding's tests. */
#include <kelvor.h>

KELVOR_API uint32_t GetDevices(void) {
    return 0x5u;
}

KELVOR_API uint32_t QueryDeviceInfo(uint32_t device, uint32_t* productId, void* reserved1,
                                    void* reserved2, void* reserved3, void* reserved4) {
    (void)reserved1;
    (void)reserved2;
    (void)reserved3;
    (void)reserved4;
    *productId = 0x1000u + device;
    return 0;
}

KELVOR_API uint32_t GenericVendorWrite(uint32_t device, uint32_t request, uint32_t value,
                                       uint32_t index, uint32_t count, const uint8_t* data) {
    (void)device;
    (void)value;
    (void)index;
    (void)count;
    (void)data;
    return request == 0xA0 ? 0u : 31u;
}

/* Half a change feed does not count as one. */
KELVOR_API int KELVOR_GetChangeFeed(void) {
    return 0;
}

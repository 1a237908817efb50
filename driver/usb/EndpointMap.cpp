#include "EndpointMap.h"

#include <kelvor.h>
#include <libusb.h>

#include <memory>

#include "UsbErrors.h"

namespace kelvor {

namespace {

struct ConfigFree {
    void operator()(libusb_config_descriptor* config) const {
        libusb_free_config_descriptor(config);
    }
};
using Config = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

uint32_t ActiveConfig(libusb_device* device, Config* config) {
    libusb_config_descriptor* raw = nullptr;
    // An unconfigured device has no endpoints beyond 0.
    if (const int rc = libusb_get_active_config_descriptor(device, &raw); rc != 0) {
        return rc == LIBUSB_ERROR_NOT_FOUND ? uint32_t{KELVOR_ERROR_NO_ENDPOINT} : SystemCodeOf(rc);
    }
    config->reset(raw);
    return KELVOR_SUCCESS;
}

const libusb_interface_descriptor* AlternateOf(const libusb_interface& interface,
                                               uint8_t alternate) {
    for (int a = 0; a < interface.num_altsetting; ++a) {
        if (interface.altsetting[a].bAlternateSetting == alternate) {
            return &interface.altsetting[a];
        }
    }
    return nullptr;
}

}  // namespace

uint32_t FindEndpoint(libusb_device* device, const AlternateSettings& inUse, uint8_t address,
                      Endpoint* found) {
    Config config;
    if (const uint32_t rc = ActiveConfig(device, &config); rc != KELVOR_SUCCESS) {
        return rc;
    }
    bool otherWay = false;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting == 0) {
            continue;
        }
        const uint8_t number = interface.altsetting[0].bInterfaceNumber;
        const auto chosen = inUse.find(number);
        const libusb_interface_descriptor* setting =
            AlternateOf(interface, chosen == inUse.end() ? 0 : chosen->second);
        if (!setting) {
            continue;
        }
        for (int e = 0; e < setting->bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting->endpoint[e];
            if (endpoint.bEndpointAddress == address) {
                *found = {config->bConfigurationValue, number,
                          static_cast<uint8_t>(endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK)};
                return KELVOR_SUCCESS;
            }
            otherWay = otherWay || (endpoint.bEndpointAddress ^ address) == LIBUSB_ENDPOINT_IN;
        }
    }
    return otherWay ? KELVOR_ERROR_WRONG_DIRECTION : KELVOR_ERROR_NO_ENDPOINT;
}

uint32_t FindAlternateSetting(libusb_device* device, uint8_t interfaceNumber, uint8_t alternate,
                              uint8_t* configuration) {
    Config config;
    if (const uint32_t rc = ActiveConfig(device, &config); rc != KELVOR_SUCCESS) {
        return rc == KELVOR_ERROR_NO_ENDPOINT ? uint32_t{KELVOR_ERROR_NO_INTERFACE} : rc;
    }
    *configuration = config->bConfigurationValue;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting > 0 &&
            interface.altsetting[0].bInterfaceNumber == interfaceNumber) {
            return AlternateOf(interface, alternate) ? uint32_t{KELVOR_SUCCESS}
                                                     : uint32_t{KELVOR_ERROR_NO_INTERFACE};
        }
    }
    return KELVOR_ERROR_NO_INTERFACE;
}

}  // namespace kelvor

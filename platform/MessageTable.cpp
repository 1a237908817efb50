#include "MessageTable.h"

#include <kelvor.h>

namespace quorvel {

namespace {

struct Message {
    uint32_t code;
    const char* text;
};

// Every code the program and its device libraries return.
constexpr Message kMessages[] = {
    {KELVOR_SUCCESS, "The operation finished without error."},
    {KELVOR_ERROR_FILE_NOT_FOUND, "The file or device could not be found."},
    {KELVOR_ERROR_ACCESS_DENIED,
     "Access to the board was denied. Install the udev rule 60-quorvel.rules and plug the "
     "board in again."},
    {KELVOR_ERROR_NOT_ENOUGH_MEMORY, "There was not enough memory for the request."},
    {KELVOR_ERROR_INVALID_DATA, "The data is not valid."},
    {KELVOR_ERROR_GEN_FAILURE, "The device refused the request (it stalled)."},
    {KELVOR_ERROR_SHARING_VIOLATION, "Another program is writing the file."},
    {KELVOR_ERROR_NOT_SUPPORTED, "The device or its driver does not support this request."},
    {KELVOR_ERROR_INVALID_PARAMETER, "A parameter of the request is out of range."},
    {KELVOR_ERROR_SEM_TIMEOUT, "The device did not answer in time."},
    {KELVOR_ERROR_MOD_NOT_FOUND, "The device library is not loaded."},
    {KELVOR_ERROR_PROC_NOT_FOUND, "The device library does not provide this function."},
    {KELVOR_ERROR_BAD_BUS_DIRECTORY,
     "The simulated bus directory is not usable: it must be a directory of this user with "
     "mode 0700 ($QUORVEL_SIM_BUS)."},
    {KELVOR_ERROR_BUSY, "Another program is using the board; try again when it has finished."},
    {KELVOR_ERROR_BAD_FILE_TYPE, "The file is not a regular file that can be read to its end."},
    {KELVOR_ERROR_FILE_TOO_LARGE, "The file is larger than the program reads."},
    {KELVOR_ERROR_MORE_DATA, "The device sent more data than the buffer holds."},
    {KELVOR_ERROR_OPERATION_ABORTED, "The request was cancelled before it finished."},
    {KELVOR_ERROR_IO_DEVICE, "The device reported an input/output error."},
    {KELVOR_ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {KELVOR_ERROR_INTERNAL_ERROR, "An internal error occurred."},
    {KELVOR_ERROR_VERIFY_MISMATCH,
     "The firmware read back from the board's memory differs from the image."},
    {KELVOR_ERROR_NO_LOADER, "The board did not answer as Quorvel's EEPROM loader."},
    {KELVOR_ERROR_NO_EEPROM, "No EEPROM answered on the board's I2C bus."},
    {KELVOR_ERROR_EEPROM_TOO_SMALL, "The image is larger than the board's EEPROM."},
    {KELVOR_ERROR_EEPROM_MISMATCH, "The EEPROM read back differs from the image written to it."},
    {KELVOR_ERROR_NO_ENDPOINT, "The board has no endpoint with that address in its interfaces."},
    {KELVOR_ERROR_WRONG_DIRECTION,
     "The endpoint's direction is not the transfer's (bit 7 of the address is set for IN)."},
    {KELVOR_ERROR_NO_INTERFACE, "The board has no such interface or alternate setting."},
    {KELVOR_ERROR_KERNEL_DRIVER,
     "A kernel driver holds the board's interface; unbind the driver to free it."},
};

}  // namespace

std::string MessageText(uint32_t code) {
    for (const Message& m : kMessages) {
        if (m.code == code) {
            return std::string(m.text) + "\r\n";
        }
    }
    return "Unknown error " + std::to_string(code) + ".\r\n";
}

}  // namespace quorvel

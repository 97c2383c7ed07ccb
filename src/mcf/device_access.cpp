#include "mcf/device_access.hpp"

#include "mcf/device_runner.hpp"
#include "mcf/port_async.hpp"

namespace norvex {

namespace {

// The certification as one device operation. A named function object rather
// than a lambda capture: the request moves in once and goes to the sequence.
struct CertifyOperation {
    InvoiceRequest request;
    Result<BillResult> operator()(McfTransport& transport) { return certify_invoice(transport, std::move(request)); }
};

Task<Result<BillResult>> certify_on_device(InvoiceRequest request) {
    CertifyOperation operation{std::move(request)};
    co_return co_await run_mcf_operation(std::move(operation));
}

}  // namespace

DeviceAccess real_device_access() {
    DeviceAccess d;
    d.check = []() -> Task<Result<void>> { co_return co_await run_mcf_operation(&check_device); };
    d.info = []() -> Task<Result<DeviceInfo>> { co_return co_await run_mcf_operation(&read_device_info); };
    d.certify = &certify_on_device;
    d.list_ports = []() { return list_serial_ports_async(); };
    d.detect_port = []() { return detect_mcf_port_async(); };
    d.now = []() { return std::chrono::system_clock::now(); };
    return d;
}

}  // namespace norvex

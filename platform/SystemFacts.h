#pragma once
// Facts about the machine and the process, read from the files Linux exposes them in
// (/proc, /sys/class/dmi, /etc/os-release). The root is injectable so tests can supply a tree.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tessaly::platform {

class SystemFacts {
public:
    SystemFacts() : SystemFacts(std::filesystem::path("/")) {}
    explicit SystemFacts(std::filesystem::path root);

    // proc/sys/kernel/osrelease ("6.1.0-18-amd64"), falling back to uname for the real root.
    std::optional<std::string> KernelRelease() const;
    // proc/sys/kernel/arch or uname ("x86_64").
    std::optional<std::string> MachineArchitecture() const;
    // The key=value lines of etc/os-release (quotes removed); empty when missing.
    std::map<std::string, std::string> OsRelease() const;
    // "model name" of proc/cpuinfo.
    std::optional<std::string> ProcessorName() const;
    // MemTotal and MemAvailable of proc/meminfo, in bytes.
    std::optional<std::uint64_t> MemoryTotalBytes() const;
    std::optional<std::uint64_t> MemoryAvailableBytes() const;
    // sys/class/dmi/id/<field> ("sys_vendor", "product_name", ...), trimmed; none when missing.
    std::optional<std::string> Dmi(const std::string& field) const;
    // Whether proc/cpuinfo lists the "hypervisor" flag (the processor runs under one).
    bool HasHypervisorFlag() const;
    // sys/hypervisor/type ("xen"); none when missing.
    std::optional<std::string> HypervisorType() const;
    // The signature the hypervisor gives the processor ("KVMKVMKVM", "bhyve bhyve "), read on
    // the real root of an x86 machine only; none on bare metal.
    std::optional<std::string> HypervisorSignature() const;
    // proc/self/sessionid; none when unset (4294967295) or missing.
    std::optional<std::uint32_t> SessionId() const;
    // Whether the process runs in a sandbox of the desktop (a Flatpak or Snap).
    bool IsSandboxed() const;

    // Facts of the running process (not rooted).
    static bool IsElevated() noexcept;
    static unsigned LogicalProcessorCount() noexcept;

    const std::filesystem::path& Root() const noexcept { return root_; }

private:
    std::optional<std::string> ReadTrimmed(const std::filesystem::path& relative) const;
    std::optional<std::uint64_t> MemInfo(const std::string& key) const;
    std::filesystem::path root_;
};

// The processor architecture's name as the product writes it: "X64", "X86", "Arm64", "Arm", or
// the machine's own word.
std::string ArchitectureName(const std::string& machine);
// The architecture this program was built for.
std::string ProcessArchitecture();

}  // namespace tessaly::platform

#pragma once
// An IP address value: IPv4, or IPv6 with an optional zone. The default value
// is the invalid address, which equals no valid address. Two addresses are
// equal when family, bits and zone are equal, so an IPv4 address and its
// IPv4-mapped IPv6 form differ until the latter is unmapped.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorvin {

class IpAddr {
 public:
  IpAddr() = default;

  static IpAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static IpAddr v4(const std::array<uint8_t, 4>& bytes);
  static IpAddr v6(const std::array<uint8_t, 16>& bytes, std::string zone = {});

  // Parses the text form of one address, nothing around it: IPv4 as exactly
  // four decimal fields of 0 to 255 without leading zeros; IPv6 in any of its
  // textual forms, a dotted IPv4 tail included, optionally followed by "%"
  // and a non-empty zone. Brackets, ports and prefix lengths do not parse.
  static std::optional<IpAddr> parse(std::string_view text);

  bool valid() const { return family_ != Family::none; }
  bool is4() const { return family_ == Family::v4; }
  bool is6() const { return family_ == Family::v6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool is4In6() const;

  const std::string& zone() const { return zone_; }

  // The four IPv4 bytes: of an IPv4 address, or the last four of an IPv6 one.
  std::array<uint8_t, 4> as4() const;
  // The sixteen bytes of the IPv6 form; an IPv4 address gives its mapped form.
  const std::array<uint8_t, 16>& as16() const { return bytes_; }

  // An IPv4-mapped IPv6 address as the plain IPv4 address (its zone is
  // dropped); every other address unchanged.
  IpAddr unmap() const;

  // The same address without its zone.
  IpAddr withoutZone() const {
    IpAddr copy = *this;
    copy.zone_.clear();
    return copy;
  }

  // 127.0.0.0/8, ::1 with or without a zone, and ::ffff:127.x.x.x.
  bool isLoopback() const;

  // Dotted decimal for IPv4; "::ffff:" plus dotted decimal for an
  // IPv4-mapped address; RFC 5952 for every other IPv6 address; "%zone"
  // appended when there is a zone. The invalid address is "invalid IP".
  std::string toString() const;

  friend bool operator==(const IpAddr&, const IpAddr&) = default;
  friend auto operator<=>(const IpAddr&, const IpAddr&) = default;

 private:
  enum class Family : uint8_t { none, v4, v6 };

  Family family_ = Family::none;
  // IPv4 addresses are kept in their mapped form, so as16 needs no copy.
  std::array<uint8_t, 16> bytes_{};
  std::string zone_;
};

}  // namespace qorvin

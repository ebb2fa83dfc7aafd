/*
 * Builds and applies a per-tunnel DNS lock. dnsLine collects servers and domains from every DNS
 * line of a configuration, and nftRules turns the servers into an nftables ruleset in a table
 * named by nftTable. lockDNS first routes lookups to the tunnel through resolvectl when that tool
 * reports the link, then loads the ruleset with `nft -f -`. unlockDNS deletes the table by the
 * same nftTable name, so lock and unlock must keep agreeing on it. Problems come back as warning
 * text, never as an error.
 */
#include "dns/lock.h"

#include <cstdio>

#include "core/constants.h"
#include "core/patterns.h"
#include "core/runner.h"
#include "core/text.h"

namespace qorvin {
namespace {

constexpr const char* warnPrefix = "DNS not restricted to the tunnel: ";

// Produces the comma-separated body of an nft set literal; an empty vector gives an empty string.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

DnsSettings dnsLine(std::string_view config) {
  DnsSettings dns;
  for (std::string_view line : splitLines(config)) {
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), patterns().dnsRe)) continue;
    std::string_view value = line.substr(line.find('=') + 1);
    for (;;) {
      size_t comma = value.find(',');
      std::string_view piece = trim(value.substr(0, comma));
      if (!piece.empty()) {
        if (auto ip = IpAddr::parse(piece)) {
          dns.servers.push_back(*ip);
        } else {
          dns.domains.emplace_back(piece);
        }
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return dns;
}

std::string nftTable(const std::string& tunnelName) {
  std::string name = tunnelName;
  RE2::GlobalReplace(&name, patterns().nonIdentRe, "_");
  return "marrowfin_dns_" + name;
}

std::string nftRules(const std::string& tunnelName, const std::vector<IpAddr>& servers) {
  // nft has no syntax for an address zone and refuses the whole table when
  // one is written; the zone is left out, as the rule already matches only
  // packets that leave through the tunnel's interface.
  std::vector<std::string> v4, v6;
  for (const IpAddr& ip : servers) (ip.is4() ? v4 : v6).push_back(ip.withoutZone().toString());
  // Without servers no table is produced at all.
  if (v4.empty() && v6.empty()) return "";

  std::string table = nftTable(tunnelName);
  std::string iface = quoted(tunnelName);
  char mark[11];
  std::snprintf(mark, sizeof mark, "0x%08x", unsigned(dnsMark));

  std::string r;
  // Adding and then deleting the table empties any earlier table of this name, and also works when
  // there was none, because a bare delete fails on a missing table.
  r += "add table inet " + table + "\n";
  r += "delete table inet " + table + "\n";
  r += "table inet " + table + " {\n";
  r += "\tchain out {\n";
  r += "\t\ttype filter hook output priority 0; policy accept;\n";
  r += "\t\toifname \"lo\" accept\n";
  // Root sockets carrying dnsMark may reach port 53 on any interface, so the service's own outside
  // queries pass.
  r += "\t\tmeta mark " + std::string(mark) +
       " meta skuid 0 meta l4proto { tcp, udp } th dport 53 accept\n";
  if (!v4.empty()) {
    r += "\t\toifname " + iface + " ip daddr { " + join(v4) +
         " } meta l4proto { tcp, udp } th dport { 53, 853 } accept\n";
  }
  if (!v6.empty()) {
    r += "\t\toifname " + iface + " ip6 daddr { " + join(v6) +
         " } meta l4proto { tcp, udp } th dport { 53, 853 } accept\n";
  }
  // Rules are matched in order, so DNS that no accept rule above has taken is refused here, with
  // an ICMP reject for UDP and a reset for TCP.
  r += "\t\tmeta l4proto udp udp dport { 53, 853 } reject\n";
  r += "\t\tmeta l4proto tcp tcp dport { 53, 853 } reject with tcp reset\n";
  r += "\t}\n";
  r += "}\n";
  return r;
}

std::string lockDNS(const std::string& name, std::string_view config) {
  DnsSettings dns = dnsLine(config);
  // With no server there is nothing to confine, and no tool is run, not even resolvectl.
  if (dns.servers.empty()) return "";

  // The resolver steps are best effort: without systemd-resolved managing
  // the link there is nothing to route, and the table below still confines.
  if (lookPath("resolvectl") && run("resolvectl", {"status", name}).ok()) {
    // The "~." routing domain sends every lookup to this link, and the configuration's domains
    // follow it.
    std::vector<std::string> args = {"domain", name, "~."};
    args.insert(args.end(), dns.domains.begin(), dns.domains.end());
    run("resolvectl", args);
    run("resolvectl", {"default-route", name, "yes"});
  }

  if (!lookPath("nft")) {
    return std::string(warnPrefix) + "nftables is not installed (apt install nftables)";
  }
  CommandResult r = runStdin(nftRules(name, dns.servers), "nft", {"-f", "-"});
  // Only the last line of nft's output follows the prefix; when the output is empty, the bare
  // prefix is returned.
  if (!r.ok()) return warnPrefix + lastLine(r.output);
  return "";
}

void unlockDNS(const std::string& name) {
  if (!lookPath("nft")) return;
  // The result is ignored, so a missing table passes without a report.
  run("nft", {"delete", "table", "inet", nftTable(name)});
}

}  // namespace qorvin

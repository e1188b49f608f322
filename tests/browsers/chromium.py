#!/usr/bin/env python3
"""Chromium as the judge of the agent's Chromium inventory and removal.

Chromium installs two packed extensions (.crx files made by its own --pack-extension, offered
through external-extension files) and loads one unpacked from the user's folder, which disables
one of the packed ones through Chromium's own management API; the agent's inventory of the profile
must report all three as Chromium recorded them (state and reasons, version, install source,
profile and its name in Local State); the agent removes one; Chromium starts again on the profile
and must show it gone, the others installed, the disabled one still disabled, and no
tracked-preference reset.

Chromium on Linux does not enforce its preference MACs (GetSettingsEnforcementGroup in
chrome_pref_service_factory.cc returns GROUP_NO_ENFORCEMENT off Windows and macOS, with no switch
or policy to change it), so a MAC left behind would not show here as a reset; the suite checks
instead that the removed ID's MAC and encrypted hash are gone and Chromium kept the others'."""
import os
import subprocess
import time

from suite import check, finish, in_namespace, load, note, run, save, wait_for

CHROMIUM = os.environ.get("BC_CHROMIUM", "/usr/lib/chromium/chromium")
# Headless, as root in a namespace (so without its sandbox), offline, quiet.
FLAGS = ["--headless", "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-sync",
         "--disable-background-networking", "--disable-component-update", "--disable-gpu",
         "--disable-features=DisableLoadExtensionCommandLineSwitch"]

SOURCES = {
    "alpha": {"manifest_version": 3, "version": "1.4.2", "permissions": ["storage", "tabs"],
              "host_permissions": ["https://example.com/*"]},
    "beta": {"manifest_version": 3, "version": "2.0.7", "permissions": ["alarms"]},
    "gamma": {"manifest_version": 3, "version": "0.9", "permissions": ["storage", "management"],
              "background": {"service_worker": "worker.js"}},
}
# The unpacked extension turns the packed "beta" off, as a user would on chrome://extensions.
WORKER = """
function disableBeta() {
  chrome.management.getAll(list => {
    for (const e of list) if (e.name === "Brindle beta" && e.enabled) chrome.management.setEnabled(e.id, false);
  });
}
chrome.management.onInstalled.addListener(disableBeta);
chrome.runtime.onInstalled.addListener(disableBeta);
chrome.runtime.onStartup.addListener(disableBeta);
disableBeta();
"""
DISABLED = "beta"
UNPACKED = "gamma"
# Chromium's disable reasons by bit (extensions/browser/disable_reason.h); a value past them is
# reported as its number.
REASONS = ["user_action", "permissions_increase", "reload", "unsupported_requirement", "sideload_wipeout",
           "unknown_from_sync", "permissions_consent", "known_disabled", "not_verified", "greylist", "corrupted",
           "remote_install", "inactive_ephemeral_app", "external_extension", "update_required_by_policy",
           "custodian_approval_required", "blocked_by_policy", "blocked_mature", "remotely_for_malware", "reinstall",
           "not_allowlisted", "not_ash_keeplisted", "published_in_store_required_by_policy",
           "unsupported_manifest_version", "unsupported_developer_extension", "unknown"]


def reason_names(recorded):
    values = recorded if isinstance(recorded, list) else [1 << b for b in range(63) if recorded >> b & 1]
    return [REASONS[v.bit_length() - 1] if v > 0 and v & (v - 1) == 0 and v.bit_length() <= len(REASONS)
            else str(v) for v in values]


# Chromium's install locations as recorded, and Chrome's enterprise report's kinds of them.
LOCATIONS = {1: "normal", 2: "sideload", 3: "sideload", 4: "development", 6: "sideload", 7: "admin", 8: "development",
             9: "admin"}
# Where it came from, by the same locations.
ORIGINS = {2: "preferences_file", 3: "registry", 4: "user", 6: "preferences_file", 7: "policy", 8: "command_line",
           9: "policy"}
PACKED = ["alpha", "beta"]
REMOVED = "alpha"


def source(m, name):
    """The packed ones' sources anywhere; the unpacked one in the user's own folder, where the
    agent reads it."""
    return os.path.join(m.user, "dev", name) if name == UNPACKED else m.path("src", name)


def make_sources(m):
    for name, fields in SOURCES.items():
        folder = source(m, name)
        os.makedirs(os.path.join(folder, "_locales", "en"))
        save(os.path.join(folder, "manifest.json"),
             {"name": "__MSG_appName__", "description": "__MSG_appDesc__", "default_locale": "en", **fields})
        save(os.path.join(folder, "_locales", "en", "messages.json"),
             {"appName": {"message": f"Brindle {name}"}, "appDesc": {"message": f"The {name} test"}})
        if "background" in fields:
            with open(os.path.join(folder, "worker.js"), "w") as f:
                f.write(WORKER)


def extension_id(pem):
    """The ID Chromium gives a packed extension: the SHA-256 of its public key, first 16 bytes,
    each nibble as a letter a-p."""
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"], capture_output=True,
                         check=True, timeout=30).stdout
    digest = subprocess.run(["sha256sum"], input=der, capture_output=True, check=True, timeout=30).stdout
    return "".join(chr(ord("a") + int(c, 16)) for c in digest[:32].decode())


def pack(m, name):
    folder = m.path("src", name)
    subprocess.run(["timeout", "-k", "5", "60", CHROMIUM, "--headless", "--no-sandbox", f"--pack-extension={folder}"],
                   capture_output=True, timeout=90)
    check(os.path.exists(folder + ".crx"), f"Chromium packed no .crx of {name}")
    return extension_id(folder + ".pem")


def offer(m, ids, names):
    """The external-extension folder Chromium reads on Linux (/usr/share/chromium/extensions),
    offering the packed extensions `names`."""
    share = m.path(f"share-{'-'.join(names) or 'none'}")
    os.makedirs(os.path.join(share, "extensions"))
    for name in names:
        save(os.path.join(share, "extensions", ids[name] + ".json"),
             {"external_crx": m.path("src", name + ".crx"), "external_version": SOURCES[name]["version"]})
    return share


def chromium(m, user_data, share, ready=None, seconds=8):
    """One Chromium run on the profile, until `ready` holds (none: for `seconds`), then an
    orderly quit that writes the preference files."""
    proc = in_namespace([(share, "/usr/share/chromium")],
                        [CHROMIUM, *FLAGS, f"--user-data-dir={user_data}",
                         f"--load-extension={source(m, UNPACKED)}", "about:blank"])
    try:
        if ready:
            wait_for(ready, seconds, "Chromium installing the extensions")
        else:
            time.sleep(seconds)
    finally:
        finish(proc)


def suite(m):
    make_sources(m)
    ids = {name: pack(m, name) for name in PACKED}
    # Where Chromium's own Windows builds keep it: reported under "Chromium", never under Chrome.
    user_data = os.path.join(m.user, "AppData", "Local", "Chromium", "User Data")
    profile = os.path.join(user_data, "Default")
    prefs_file = os.path.join(profile, "Preferences")

    # Chromium installs the two packed extensions and loads the unpacked one, which turns one off.
    def disabled_by_chromium(settings):
        return ids[DISABLED] in settings and bool(settings[ids[DISABLED]].get("disable_reasons"))

    def installed():
        if not os.path.exists(prefs_file):
            return False
        try:
            settings = load(prefs_file)["extensions"]["settings"]
        except (ValueError, KeyError):
            return False  # being written
        return disabled_by_chromium(settings) and all(
            ids[n] in settings and os.path.isdir(os.path.join(profile, "Extensions", ids[n])) for n in PACKED)

    # The person's developer-mode switch, as chrome://extensions sets it; Chromium keeps it.
    os.makedirs(profile)
    save(prefs_file, {"extensions": {"ui": {"developer_mode": True}}})
    chromium(m, user_data, offer(m, ids, PACKED), installed, 90)
    prefs = load(prefs_file)
    check(prefs["extensions"].get("ui", {}).get("developer_mode") is True, "Chromium dropped developer mode")
    settings = prefs["extensions"]["settings"]
    gamma = next((i for i, s in settings.items() if s.get("path") == source(m, UNPACKED)), None)
    check(gamma is not None, "Chromium did not load the unpacked extension")
    for name in PACKED:
        check(ids[name] in settings, f"Chromium did not install {name}")
    check(disabled_by_chromium(settings), f"Chromium did not record {DISABLED} as turned off")
    shown_name = load(os.path.join(user_data, "Local State"))["profile"]["info_cache"]["Default"]["name"]

    # The inventory reports the three as Chromium shows them.
    inventory = m.inventory("Chromium")
    check(not m.inventory("Chrome"), "Chromium's extensions are reported under Chrome too")
    everything = {**{ids[n]: n for n in PACKED}, gamma: UNPACKED}
    check(set(inventory) == set(everything), f"inventory reports {sorted(inventory)}, Chromium runs {everything}")
    for i, name in everything.items():
        record, setting = inventory[i], settings[i]
        # The unpacked one's manifest is the folder's, which Chromium keeps no copy of in every version.
        manifest = setting.get("manifest") or load(os.path.join(source(m, name), "manifest.json"))
        enabled = not setting.get("disable_reasons") and setting.get("state", 1) == 1
        shown = {"name": f"Brindle {name}", "version": manifest["version"],
                 "description": f"The {name} test", "manifest_version": manifest["manifest_version"],
                 "enabled": enabled, "disable_reasons": [] if enabled else reason_names(setting["disable_reasons"]),
                 "install_type": LOCATIONS.get(setting["location"], "other"),
                 "from_webstore": setting.get("from_webstore", False),
                 "install_path": setting["path"] if name == UNPACKED else os.path.join(profile, "Extensions", i),
                 "permissions": manifest.get("permissions"),
                 "host_permissions": manifest.get("host_permissions"),
                 "profile": "Default", "profile_name": shown_name, "channel": "stable"}
        # What Chromium granted, and where it says the extension came from.
        active = setting.get("active_permissions", {})
        hosts = []
        for h in active.get("explicit_host", []) + active.get("scriptable_host", []):
            if h not in hosts:
                hosts.append(h)
        shown.update({"granted_permissions": [p if isinstance(p, str) else next(iter(p)) for p in active.get("api", [])],
                      "granted_host_permissions": hosts, "developer_mode": True,
                      "install_origin": ORIGINS.get(setting["location"], "")})
        got = {k: record[k] for k in shown}
        check(got == shown, f"inventory of {name}: {got}, Chromium shows {shown}")
        check(record["installed_at"] is not None, f"{name}: no install time, Chromium recorded "
              f"{setting.get('first_install_time')} {setting.get('install_time')}")
    note(f"inventory matches Chromium for {', '.join(everything.values())}: {DISABLED} disabled "
         f"({inventory[ids[DISABLED]]['disable_reasons']}), "
         f"{UNPACKED} unpacked (development), profile \"{shown_name}\"")

    # The agent removes one.
    removed = ids[REMOVED]
    resets_before = prefs.get("prefs", {}).get("tracked_preferences_reset")
    check(m.driver("remove", "Chromium", removed).strip() == "removed", "the removal found nothing")
    for f in ["Preferences", "Secure Preferences", "../Local State"]:
        text = open(os.path.join(profile, f), encoding="utf-8").read()
        check(removed not in text, f"{f} still names {removed} after the removal")
    check(not os.path.exists(os.path.join(profile, "Extensions", removed)), "the extension's folder is still there")

    # Chromium again, no longer offered the removed one: gone, the others installed and enabled,
    # no reset recorded; it re-stamped the MACs of what is left.
    kept = [ids[n] for n in PACKED if n != REMOVED] + [gamma]
    after_removal = open(prefs_file, encoding="utf-8").read()

    # Its preference writer commits about 10 s after a change; the headless builds since 156 no
    # longer write their files when SIGTERM ends them, so the run lasts until Chromium has written.
    def rewritten():
        return open(prefs_file, encoding="utf-8").read() != after_removal

    chromium(m, user_data, offer(m, ids, [n for n in PACKED if n != REMOVED]), rewritten, 60)
    check(rewritten(), "Chromium did not write Preferences again")
    prefs = load(prefs_file)
    settings = prefs["extensions"]["settings"]
    check(removed not in settings and not os.path.exists(os.path.join(profile, "Extensions", removed)),
          "Chromium has the removed extension again")
    for i in kept:
        check(i in settings, f"Chromium lost {i}")
        turned_off = i == ids[DISABLED]
        check(bool(settings[i].get("disable_reasons")) == turned_off,
              f"Chromium's state of {i}: {settings[i].get('disable_reasons')}")
    check(prefs.get("prefs", {}).get("tracked_preferences_reset") == resets_before,
          f"Chromium recorded a tracked-preference reset: {prefs.get('prefs')}")
    macs = prefs.get("protection", {}).get("macs", {}).get("extensions", {})
    for member in ["settings", "settings_encrypted_hash"]:
        check(removed not in macs.get(member, {}), f"protection.macs.extensions.{member} still holds {removed}")
        check(all(i in macs.get(member, {}) for i in kept), f"Chromium has no {member} of a kept extension")
    note(f"after the removal Chromium shows {removed} gone and {', '.join(kept)} kept, with no reset")


if __name__ == "__main__":
    run("chromium", suite)

#!/usr/bin/env python3
"""Firefox ESR as the judge of the agent's Firefox inventory, removal and policies file.

Firefox installs three unsigned add-ons sideloaded into the profile, a theme, and an add-on it
disables itself (it declares no Firefox version this one runs on); the agent's inventory must
report the add-ons as Firefox recorded them in extensions.json (state and reasons, type, path,
source, times), the theme not at all; the agent removes one, with its window
state in xulstore.json; Firefox starts again and must show it gone, the others installed and
active, and the others' window state kept. Then the agent's policies.json, in Firefox's
distribution folder, in blocklist mode, allowlist mode and allowlist mode with no IDs: Firefox
must obey it. Firefox ignores a policies file that does not parse and a policy that fails its
schema, so obedience is also what shows the file held no error."""
import datetime
import json
import os
import shutil
import zipfile

from suite import check, exited, in_namespace, load, note, run, save

FIREFOX = os.environ.get("BC_FIREFOX", "/usr/lib/firefox-esr/firefox-esr")
DISTRIBUTION = os.path.realpath("/usr/lib/firefox-esr/distribution")
ADDONS = {"alpha": "3.1.0", "beta": "1.0.2", "gamma": "0.5"}
REMOVED = "alpha"
INCOMPATIBLE = "delta"
THEME = "dusk"
# Unsigned add-ons load on ESR with signatures not required; sideloads into the profile are
# enabled without asking; nothing goes online.
PREFS = {
    "xpinstall.signatures.required": False,
    "extensions.autoDisableScopes": 0,
    "extensions.enabledScopes": 15,
    "extensions.startupScanScopes": 15,
    "browser.shell.checkDefaultBrowser": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "app.update.enabled": False,
    "extensions.update.enabled": False,
    "network.connectivity-service.enabled": False,
}
WINDOW = "chrome://browser/content/browser.xhtml"


def addon_id(name):
    return f"{name}@brindle.test"


def widget_id(name):
    return f"{name}_brindle_test"


def make_profile(profile):
    os.makedirs(os.path.join(profile, "extensions"))
    for name, version in ADDONS.items():
        manifest = {"manifest_version": 2, "name": "__MSG_appName__", "description": "__MSG_appDesc__",
                    "default_locale": "en", "version": version, "permissions": ["storage", "https://example.com/*"],
                    "browser_specific_settings": {"gecko": {"id": addon_id(name)}}}
        with zipfile.ZipFile(os.path.join(profile, "extensions", addon_id(name) + ".xpi"), "w") as xpi:
            xpi.writestr("manifest.json", json.dumps(manifest))
            xpi.writestr("_locales/en/messages.json", json.dumps(
                {"appName": {"message": f"Brindle {name}"}, "appDesc": {"message": f"The {name} test"}}))
    extras = {INCOMPATIBLE: {"manifest_version": 2, "name": "Brindle delta", "version": "0.1",
                             "browser_specific_settings": {"gecko": {"id": addon_id(INCOMPATIBLE),
                                                                     "strict_max_version": "2.0"}}},
              THEME: {"manifest_version": 2, "name": "Brindle dusk", "version": "1.0",
                      "theme": {"colors": {"frame": "#202030", "tab_background_text": "#ffffff"}},
                      "browser_specific_settings": {"gecko": {"id": addon_id(THEME)}}}}
    for name, manifest in extras.items():
        with zipfile.ZipFile(os.path.join(profile, "extensions", addon_id(name) + ".xpi"), "w") as xpi:
            xpi.writestr("manifest.json", json.dumps(manifest))
    with open(os.path.join(profile, "user.js"), "w") as f:
        for k, v in PREFS.items():
            f.write(f"user_pref({json.dumps(k)}, {json.dumps(v)});\n")


def firefox(m, profile, distribution=None):
    """One Firefox run: headless, it loads a blank page, takes its screenshot and quits, writing
    extensions.json."""
    mounts = [(distribution, DISTRIBUTION)] if distribution else []
    proc = in_namespace(mounts, [FIREFOX, "--headless", "--no-remote", "--profile", profile,
                                 "--screenshot", m.path("shot.png"), "about:blank"])
    exited(proc, 90)
    return {a["id"]: a for a in load(os.path.join(profile, "extensions.json"))["addons"]
            if a["id"].endswith("@brindle.test")}


def rfc3339(millis):
    """A time as the agent writes it: RFC 3339 in UTC, the fraction without trailing zeros."""
    seconds, ms = divmod(millis, 1000)
    text = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    return text + (f".{ms:03d}".rstrip("0") if ms else "") + "Z"


def active(addon):
    return addon is not None and addon["active"] and not addon["userDisabled"] and not addon["appDisabled"]


def suite(m):
    firefox_data = os.path.join(m.user, "AppData", "Roaming", "Mozilla", "Firefox")
    profile = os.path.join(firefox_data, "Profiles", "k2j4x9.default-esr")
    make_profile(profile)
    with open(os.path.join(firefox_data, "profiles.ini"), "w") as f:
        f.write("[Profile0]\nName=esr\nIsRelative=1\nPath=Profiles/k2j4x9.default-esr\nDefault=1\n")
    addons = firefox(m, profile)
    for name in ADDONS:
        check(active(addons.get(addon_id(name))), f"Firefox did not install and enable {name}: {addons.get(addon_id(name))}")

    delta, theme = addons.get(addon_id(INCOMPATIBLE)), addons.get(addon_id(THEME))
    check(delta is not None and not delta["active"] and delta["appDisabled"],
          f"Firefox did not disable the incompatible add-on itself: {delta}")
    check(theme is not None and theme["type"] == "theme", f"Firefox did not install the theme: {theme}")

    # The inventory reports the add-ons as Firefox does, and not the theme.
    inventory = {i: r for i, r in m.inventory("Firefox").items() if i.endswith("@brindle.test")}
    extensions = {i: a for i, a in addons.items() if a["type"] == "extension"}
    check(set(inventory) == set(extensions), f"inventory reports {sorted(inventory)}, Firefox has the extensions "
          f"{sorted(extensions)}")
    for i, addon in extensions.items():
        reasons = [r for r, on in [("user_disabled", addon["userDisabled"]), ("app_disabled", addon["appDisabled"]),
                                   ("soft_disabled", addon["softDisabled"]),
                                   ("blocklisted", addon.get("blocklistState") == 2),
                                   ("signature", addon.get("signedState") in (0, -2))] if on]
        shown = {"name": addon["defaultLocale"]["name"], "version": addon["version"], "enabled": addon["active"],
                 "description": addon["defaultLocale"].get("description") or "", "install_path": addon["path"],
                 "manifest_version": addon["manifestVersion"], "profile": os.path.basename(profile),
                 "profile_name": "esr", "channel": "",
                 "disable_reasons": [] if addon["active"] else reasons,
                 "install_type": "sideload" if addon["foreignInstall"] else "normal",
                 "from_webstore": False, "installed_at": rfc3339(addon["installDate"]),
                 "updated_at": rfc3339(addon["updateDate"])}
        got = {k: inventory[i][k] for k in shown}
        check(got == shown, f"inventory of {i}: {got}, Firefox shows {shown}")
    check(inventory[addon_id(INCOMPATIBLE)]["disable_reasons"][:1] == ["app_disabled"],
          f"the incompatible add-on's reasons: {inventory[addon_id(INCOMPATIBLE)]['disable_reasons']}")
    note("inventory matches Firefox for " + ", ".join(sorted(extensions)) + "; the theme is not reported")

    # The window state of every add-on's toolbar button and sidebar, beside the window's own.
    xulstore = os.path.join(profile, "xulstore.json")
    state = {WINDOW: {"main-window": {"width": "1200", "sizemode": "normal"},
                      "sidebar-box": {"sidebarcommand": widget_id(REMOVED) + "-sidebar-action"}}}
    for name in ADDONS:
        state[WINDOW][widget_id(name) + "-browser-action"] = {"collapsed": "false"}
    save(xulstore, state)

    # The agent removes one.
    removed = addon_id(REMOVED)
    check(m.driver("remove", "Firefox", removed).strip() == "removed", "the removal found nothing")
    check(not os.path.exists(os.path.join(profile, "extensions", removed + ".xpi")), "the .xpi is still there")
    expected = {k: v for k, v in state[WINDOW].items() if k != "sidebar-box" and widget_id(REMOVED) not in k}
    check(load(xulstore) == {WINDOW: expected}, f"xulstore.json after the removal: {load(xulstore)}")

    # Firefox again: gone, the others active, their window state kept.
    check(not os.path.exists(os.path.join(profile, "addonStartup.json.lz4")), "the start-up cache is still there")
    addons = firefox(m, profile)
    check(os.path.exists(os.path.join(profile, "addonStartup.json.lz4")), "Firefox did not start on the profile again")
    check(removed not in addons, f"Firefox has the removed add-on again: {addons.get(removed)}")
    kept = [addon_id(n) for n in ADDONS if n != REMOVED]
    for i in kept:
        check(active(addons.get(i)), f"Firefox lost or disabled {i}: {addons.get(i)}")
    check(load(xulstore)[WINDOW] == expected, f"xulstore.json after Firefox ran: {load(xulstore)}")
    note(f"after the removal Firefox shows {removed} gone, {', '.join(kept)} active, their window state kept")

    # The agent's policies.json in Firefox's distribution folder, each mode on a copy of the profile.
    beta, gamma = addon_id("beta"), addon_id("gamma")
    cases = [("blocklist", [beta], {beta: False, gamma: True}),
             ("allowlist", [gamma], {beta: False, gamma: True}),
             ("allowlist", [], {beta: False, gamma: False})]
    for n, (mode, ids, want) in enumerate(cases):
        install = m.path(f"install-{n}")
        os.makedirs(install)
        m.driver("firefox-policy", install, mode, *ids)
        policies = load(os.path.join(install, "distribution", "policies.json"))
        copy = m.path(f"profile-{n}")
        shutil.copytree(profile, copy, symlinks=True)
        addons = firefox(m, copy, os.path.join(install, "distribution"))
        got = {i: active(addons.get(i)) for i in want}
        check(got == want, f"{mode} {ids}: Firefox has active {got}, wanted {want}, under {policies}")
        note(f"{mode} of {ids or 'no IDs'}: Firefox obeyed ({got})")


if __name__ == "__main__":
    run("firefox", suite)

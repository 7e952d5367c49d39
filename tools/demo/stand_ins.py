"""The demo's two stand-ins: the merchant backend holding the demo merchant with complete
materials, and the marketplace sites with the merchant's seller and LianLian accounts."""

import json
import os
import shutil
import urllib.error
import urllib.request
import uuid
from urllib.parse import quote

import pictures
from processes import StartError, start_announcing

HERE = os.path.dirname(os.path.abspath(__file__))

MEDIA_TYPES = {".png": "image/png", ".mp4": "video/mp4"}


def load_merchant():
    with open(os.path.join(HERE, "merchant.json"), encoding="utf-8") as f:
        return json.load(f)


class MerchantBackend:
    def __init__(self, source, folder, port, env, extra_args=()):
        data = os.path.join(folder, "merchant-backend-data")
        # Afresh on every start: the marketplace stand-in forgets its accounts too, and the two
        # must tell the same story.
        shutil.rmtree(data, ignore_errors=True)
        self.process, info = start_announcing(
            "the merchant-backend stand-in",
            ["node", os.path.join(source, "sim", "merchant-backend", "src", "server.js"), "--port", str(port),
             "--data", data, *extra_args],
            os.path.join(folder, "merchant-backend.out"), ("LISTENING", "DEMO_USERNAME", "DEMO_PASSWORD"), env,
            port=port)
        self.url = info["LISTENING"]
        self.username = info["DEMO_USERNAME"]
        self.password = info["DEMO_PASSWORD"]
        self.token = None

    def fill(self, merchant, folder):
        """Gives the demo merchant its profile and a file in every material slot; the pictures are
        also left in folder, for trying the form's uploads."""
        try:
            self.token = self._call("POST", "/api/desktop/login",
                                    {"username": self.username, "password": self.password})["data"]["token"]
            self._call("PUT", "/api/merchant-profile", {"profile": merchant["profile"]})
            os.makedirs(folder, exist_ok=True)
            for number, entry in enumerate(merchant["files"]):
                content = pictures.material(entry, number)
                with open(os.path.join(folder, entry["name"]), "wb") as f:
                    f.write(content)
                self._upload(entry["field"], entry["name"], content)
        except (OSError, KeyError, ValueError) as error:
            raise StartError(f"the merchant-backend stand-in refused the demo materials: {error}") from None

    def _upload(self, field, name, content):
        boundary = uuid.uuid4().hex
        media_type = MEDIA_TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; filename=\"{name}\"\r\n"
                f"Content-Type: {media_type}\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
        self._call("POST", "/api/account/profile/files/" + quote(field, safe=""), body,
                   f"multipart/form-data; boundary={boundary}")

    def _call(self, method, path, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        headers = {"Content-Type": content_type}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        request = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return json.load(answer)
        except urllib.error.HTTPError as error:
            raise ValueError(f"{method} {path}: HTTP {error.code} {error.read()[:300]!r}") from None


def built_version(build):
    """The version the build folder makes (VELTARO_BUILD_VERSION in its CMake cache)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("VELTARO_BUILD_VERSION:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    raise StartError(f"{build} has no VELTARO_BUILD_VERSION in its CMakeCache.txt (configure it again)")


class UpdateServer:
    """The update-server stand-in offering the very version that was built: the app's checks
    every minute find nothing newer, instead of failing against the real update server."""

    def __init__(self, source, folder, version, env):
        self.version = version
        self.process, info = start_announcing(
            "the update-server stand-in",
            ["node", os.path.join(source, "sim", "update-server", "src", "server.js"), "--port", "0",
             "--release", version, "--quiet"],
            os.path.join(folder, "update-server.out"), ("LISTENING", "MANIFEST", "CONTROL"), env)
        self.url = info["LISTENING"]
        self.manifest_url = info["MANIFEST"]
        self.control_url = info["CONTROL"]


class Marketplace:
    def __init__(self, folder, port, accounts, env):
        self.sites_file = os.path.join(folder, "sites.json")
        options = {
            "accounts": {
                "tiktok": {accounts["tiktok"]["email"]: accounts["tiktok"]["password"]},
                "lazada": {accounts["lazada"]["email"]: accounts["lazada"]["password"]},
                "lianlian": {accounts["lianlian"]["phone"]: accounts["lianlian"]["password"]},
            },
            # TikTok's seller centre asks a signed-in browser to prove it is a person: one hand-off more to try.
            "captcha": {"tiktok": True},
        }
        self.process, info = start_announcing(
            "the marketplace stand-in",
            ["node", os.path.join(HERE, "marketplace.mjs"), self.sites_file, str(port), json.dumps(options)],
            os.path.join(folder, "marketplace.out"), ("ORIGIN", "SIGNUP_CODE", "STATE"), env, port=port)
        self.origin = info["ORIGIN"]
        self.signup_code = info["SIGNUP_CODE"]
        self.state_url = info["STATE"]

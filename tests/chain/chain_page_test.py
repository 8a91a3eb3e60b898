"""The chain page in headless Chromium, served by the broker's own http_dir and talking to it
over WebSockets as head office: shops online, offline and failing, failing shops first, and one
shop's scales a click down. The screenshots stay in the test's folder."""
import os
import shutil
import sys
import time

from chain_harness import Broker, Shop, items_text, retained_json, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "serve"))
from browser_view import Browser  # noqa: E402

BIN = os.environ.get("KESTROLAN_BIN", os.path.join(os.getcwd(), "bin"))
OUT = os.environ.get("KESTROLAN_TEST_OUT", os.path.join(os.getcwd(), "chain_page"))
# The page's folder as the build made it (its MQTT client comes from npm at build time).
PAGE = os.environ.get("KESTROLAN_CHAIN_PAGE", os.path.join(BIN, "..", "chain-dashboard"))


class Page:
    def __init__(self, url, width=1100, height=640):
        self.browser = Browser(shutil.which("chromium"), os.path.join(OUT, "profile"))
        target = self.browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.browser.call("Target.attachToTarget",
                                         {"targetId": target, "flatten": True})["sessionId"]
        self.browser.call("Emulation.setDeviceMetricsOverride",
                          {"width": width, "height": height, "deviceScaleFactor": 1,
                           "mobile": False}, self.session)
        self.browser.call("Page.navigate", {"url": url}, self.session)

    def value(self, expression):
        return self.browser.call("Runtime.evaluate", {"expression": expression,
                                                      "returnByValue": True},
                                 self.session)["result"].get("value")

    def until(self, expression, seconds=30):
        try:
            return wait_for(lambda: self.value("Boolean(%s)" % expression), seconds, expression)
        except AssertionError:
            self.shot("never.png")
            raise AssertionError("never true: %s; the page: connected %s, %s, %s" % (
                expression, self.value("document.body.dataset.connected"),
                self.value("document.getElementById('summary').textContent"),
                self.value("document.getElementById('error').textContent")))

    def shot(self, name):
        import base64
        data = self.browser.call("Page.captureScreenshot", {"format": "png"}, self.session)["data"]
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        self.browser.close()


def test_the_chain_page_shows_failing_shops_first_and_a_shops_scales():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    assert os.path.exists(os.path.join(PAGE, "mqtt.min.js")), "the page is not built: " + PAGE
    broker = Broker(os.path.join(OUT, "broker"), ["hq"], websockets=True, http_dir=PAGE)
    broker.start()
    shops = []
    page = None
    try:
        plans = [("s1", {}), ("s2", {1: ["--refuse"]}), ("s3", {})]
        for number, (name, faults) in enumerate(plans, 1):
            shop = Shop(BIN, os.path.join(OUT, name), name, broker, scales=3,
                        address_base="127.0.37.%d" % (40 + number), faults=faults)
            shops.append(shop)
            shop.start_scales()
            shop.write_items(items_text(20))
            shop.start_agent()
        for shop in shops:
            wait_for(lambda: retained_json(broker, shop.id, "jobs/last"), 60, "a job of " + shop.id)
        shops[2].stop()  # s3 says goodbye: offline, its last state stays
        wait_for(lambda: retained_json(broker, "s3", "online") is False, 10, "s3 offline")

        page = Page("http://%s:%d/index.html" % (broker.host, broker.ws_port))
        page.until("document.body.dataset.ready === 'yes'")
        # The password is typed into the page, as a person would; nothing keeps it.
        page.value("""(function () {
            document.getElementById('password').value = %r;
            document.querySelector('#login button').click(); })()""" % broker.passwords["hq"])
        rows = "[...document.querySelectorAll('#shops tbody tr')]"
        page.until("document.body.dataset.connected === 'yes' && %s.length === 3 && "
                   "%s.every(r => r.cells[2].textContent !== 'none yet')" % (rows, rows))
        time.sleep(0.5)
        page.shot("chain.png")
        order = page.value("%s.map(r => [r.dataset.shop, r.dataset.online, r.dataset.failing])"
                           % rows)
        assert order == [["s2", "yes", "yes"], ["s3", "no", "yes"], ["s1", "yes", "no"]], order
        assert page.value("document.getElementById('password').value") == ""
        assert page.value("localStorage.length + sessionStorage.length + document.cookie.length") == 0
        assert "connect_failed" in page.value("%s[0].textContent" % rows)

        page.value("document.querySelector('tr[data-shop=\"s2\"]').click()")
        page.until("document.body.dataset.shown === 's2' && "
                   "document.querySelectorAll('#scales tbody tr').length === 3")
        outcomes = page.value("[...document.querySelectorAll('#scales tbody tr')]"
                              ".map(r => r.cells[3].textContent)")
        assert outcomes == ["ok", "connect_failed", "ok"], outcomes
        page.shot("shop.png")
    finally:
        if page:
            page.close()
        for shop in shops:
            shop.stop()
        broker.stop()

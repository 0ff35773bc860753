"""Talks to a headless office suite over its --accept pipe: `close` closes every open document
without saving (which removes its lock file), `count` prints how many are open, `terminate` ends
the suite. Run with the system's Python, which carries the `uno` module."""
import sys
import time

import uno
from com.sun.star.connection import NoConnectException


def connect(pipe, timeout_s):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + timeout_s
    while True:
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except NoConnectException:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def documents(desktop):
    found = []
    components = desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        found.append(components.nextElement())
    return found


def main():
    action, pipe = sys.argv[1], sys.argv[2]
    context = connect(pipe, 10)
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    if action == "count":
        print(len(documents(desktop)))
    elif action == "close":
        open_documents = documents(desktop)
        for document in open_documents:
            document.close(True)
        print(len(open_documents))
    elif action == "terminate":
        try:
            desktop.terminate()
        except Exception:  # the bridge goes down with the suite
            pass
    else:
        raise SystemExit(f"unknown action {action}")


if __name__ == "__main__":
    main()

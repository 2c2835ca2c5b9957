"""The `openssl` command for the fixture scripts: run in the folder the
fixtures are made in, with the GOST engine loaded through a configuration
file of our own when asked (OpenSSL 3.0 reaches GOST through the engine)."""

import os
import subprocess

GOST_CONF = """openssl_conf = openssl_def
[openssl_def]
engines = engine_section
[engine_section]
gost = gost_section
[gost_section]
engine_id = gost
default_algorithms = ALL
"""


class OpenSSL:
    def __init__(self, out):
        self.out = out
        self.gost_conf = os.path.join(out, "gost-engine.cnf")
        os.makedirs(out, exist_ok=True)
        # Written once: checks run in parallel read it.
        if not os.path.exists(self.gost_conf):
            with open(self.gost_conf, "w") as f:
                f.write(GOST_CONF)

    def run(self, *args, gost=False, check=True):
        """Runs `openssl args...`; with `check`, a failure raises with what
        OpenSSL said. Returns the finished process (text output)."""
        env = dict(os.environ)
        if gost:
            env["OPENSSL_CONF"] = self.gost_conf
        else:
            env.pop("OPENSSL_CONF", None)
        result = subprocess.run(["openssl", *args], cwd=self.out, env=env, capture_output=True,
                                text=True)
        if check and result.returncode != 0:
            raise RuntimeError(f"openssl {' '.join(args)} failed:\n{result.stdout}{result.stderr}")
        return result

    def path(self, name):
        return os.path.join(self.out, name)

    def gost_engine_works(self):
        """Whether the GOST engine loads: without it GOST material is left out."""
        return self.run("engine", "gost", gost=True, check=False).returncode == 0

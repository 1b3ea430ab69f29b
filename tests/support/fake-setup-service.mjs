// A stand-in for the maker's provisioning service, reached the way the program reaches the real
// one: over https to its configured name. Every https request goes to a loopback CONNECT proxy
// that terminates TLS with a certificate from a throw-away CA; the program trusts that CA only
// inside a private mount namespace whose system bundle has the CA appended.
//
//   const svc = await startFakeSetupService({ host: "setup.tamo-vuru.app" });
//   launch({ env: svc.env, wrap: svc.wrap });  svc.answer = { status: 200, body: {...} } | "hang"
//   svc.requests: [{ method, path, headers, body }]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { TLSSocket, createSecureContext } from "node:tls";

const SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

/** True when this process may make a private mount namespace (root, or user namespaces). */
export function canIsolateTrust() {
  try {
    execFileSync("unshare", ["-m", "--", "mount", "--bind", SYSTEM_BUNDLE, SYSTEM_BUNDLE], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

function makeCertificates(dir, host) {
  const ssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tamo test CA",
    "-keyout", "ca.key", "-out", "ca.crt");
  ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", `/CN=${host}`, "-keyout", "leaf.key", "-out", "leaf.csr");
  writeFileSync(join(dir, "leaf.ext"), `subjectAltName=DNS:${host}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  ssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
    "-extfile", "leaf.ext", "-out", "leaf.crt");
  const bundle = join(dir, "bundle.crt");
  writeFileSync(bundle, readFileSync(SYSTEM_BUNDLE, "utf8") + "\n" + readFileSync(join(dir, "ca.crt"), "utf8"));
  return { key: readFileSync(join(dir, "leaf.key")), cert: readFileSync(join(dir, "leaf.crt")), bundle };
}

export async function startFakeSetupService({ host }) {
  const dir = mkdtempSync(join(tmpdir(), "xt-setup-"));
  const { key, cert, bundle } = makeCertificates(dir, host);
  const context = createSecureContext({ key, cert });
  const requests = [];
  const connects = [];
  const hanging = new Set();

  const svc = {
    answer: { status: 404, body: "" },
    requests,
    connects,
  };

  const app = createHttpServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      const a = svc.answer;
      if (a === "hang") {
        hanging.add(res);
        res.on("close", () => hanging.delete(res));
        return;
      }
      const text = typeof a.body === "string" ? a.body : JSON.stringify(a.body);
      res.writeHead(a.status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
      res.end(text);
    });
  });

  const proxy = createNetServer((socket) => {
    socket.on("error", () => {});
    socket.once("data", (head) => {
      const line = head.toString("latin1").split("\r\n")[0];
      connects.push(line);
      if (!line.startsWith(`CONNECT ${host}:443 `)) {
        socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      socket.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      const tls = new TLSSocket(socket, { isServer: true, secureContext: context });
      tls.on("error", () => {});
      app.emit("connection", tls);
    });
  });
  await new Promise((r) => proxy.listen(0, "127.0.0.1", r));
  const via = `http://127.0.0.1:${proxy.address().port}`;

  return Object.assign(svc, {
    env: { https_proxy: via, HTTPS_PROXY: via, no_proxy: "localhost,127.0.0.1", NO_PROXY: "localhost,127.0.0.1" },
    wrap: ["unshare", "-m", "--", "sh", "-c", `mount --bind "$0" ${SYSTEM_BUNDLE} && exec "$@"`, bundle],
    async close() {
      for (const res of hanging) res.destroy();
      proxy.close();
      app.close();
      rmSync(dir, { recursive: true, force: true });
    },
  });
}

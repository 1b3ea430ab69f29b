// Stand-ins for public https services, reached the way the program reaches the real ones: over
// https to their configured names. Every https request goes to a loopback CONNECT proxy that
// terminates TLS with one certificate (naming every host) from a throw-away CA; the program trusts
// that CA only inside a private mount namespace whose system bundle has the CA appended. A
// CONNECT to a host the test did not name is refused.
//
//   const hosts = await startFakeHttpsHosts({ "api.example.org": (req, res, body) => {...}, ... });
//   launch({ env: hosts.env, wrap: hosts.wrap });
//   hosts.requests: [{ host, method, path, headers, body }]   hosts.connects: CONNECT lines
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { TLSSocket, createSecureContext } from "node:tls";

export const SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

/** True when this process may make a private mount namespace (root, or user namespaces). */
export function canIsolateTrust() {
  try {
    execFileSync("unshare", ["-m", "--", "mount", "--bind", SYSTEM_BUNDLE, SYSTEM_BUNDLE], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

function makeCertificates(dir, names) {
  const ssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tamo test CA",
    "-keyout", "ca.key", "-out", "ca.crt");
  ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", `/CN=${names[0]}`, "-keyout", "leaf.key", "-out", "leaf.csr");
  const san = names.map((n) => `DNS:${n}`).join(",");
  writeFileSync(join(dir, "leaf.ext"), `subjectAltName=${san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  ssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
    "-extfile", "leaf.ext", "-out", "leaf.crt");
  const bundle = join(dir, "bundle.crt");
  writeFileSync(bundle, readFileSync(SYSTEM_BUNDLE, "utf8") + "\n" + readFileSync(join(dir, "ca.crt"), "utf8"));
  return { key: readFileSync(join(dir, "leaf.key")), cert: readFileSync(join(dir, "leaf.crt")), bundle };
}

/**
 * A throw-away CA and one leaf certificate naming every host of `names`, in a folder of its own:
 * { key, cert, bundle (the system bundle with the CA appended, to bind over SYSTEM_BUNDLE), remove }.
 */
export function makeTestCertificates(names) {
  const dir = mkdtempSync(join(tmpdir(), "xt-https-"));
  return { ...makeCertificates(dir, names), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * `handlers`: host name → (req, res, body) answering one request of that host. A handler that
 * neither ends nor destroys `res` leaves the request hanging until close().
 */
export async function startFakeHttpsHosts(handlers) {
  const names = Object.keys(handlers);
  const { key, cert, bundle, remove } = makeTestCertificates(names);
  const context = createSecureContext({ key, cert });
  const requests = [];
  const connects = [];
  const open = new Set();

  const servers = new Map(names.map((host) => [host, createHttpServer((req, res) => {
    open.add(res);
    res.on("close", () => open.delete(res));
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ host, method: req.method, path: req.url, headers: req.headers, body });
      handlers[host](req, res, body);
    });
  })]));

  const proxy = createNetServer((socket) => {
    socket.on("error", () => {});
    socket.once("data", (head) => {
      const line = head.toString("latin1").split("\r\n")[0];
      connects.push(line);
      const m = /^CONNECT ([^\s:]+):443 /.exec(line);
      const server = m && servers.get(m[1]);
      if (!server) {
        socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      socket.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      const tls = new TLSSocket(socket, { isServer: true, secureContext: context });
      tls.on("error", () => {});
      server.emit("connection", tls);
    });
  });
  await new Promise((r) => proxy.listen(0, "127.0.0.1", r));
  const via = `http://127.0.0.1:${proxy.address().port}`;

  return {
    requests,
    connects,
    env: { https_proxy: via, HTTPS_PROXY: via, no_proxy: "localhost,127.0.0.1", NO_PROXY: "localhost,127.0.0.1" },
    wrap: ["unshare", "-m", "--", "sh", "-c", `mount --bind "$0" ${SYSTEM_BUNDLE} && exec "$@"`, bundle],
    async close() {
      for (const res of open) res.destroy();
      proxy.close();
      for (const s of servers.values()) s.close();
      remove();
    },
  };
}

/** Answers with a JSON body (a string is sent as it is). */
export function sendJson(res, status, body, headers = {}) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text), ...headers });
  res.end(text);
}

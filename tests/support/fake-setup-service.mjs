// A stand-in for the maker's provisioning service at its configured https name (see
// fake-https.mjs for how the program reaches it and trusts it).
//
//   const svc = await startFakeSetupService({ host: "setup.tamo-vuru.app" });
//   launch({ env: svc.env, wrap: svc.wrap });  svc.answer = { status: 200, body: {...} } | "hang"
//   svc.requests: [{ method, path, headers, body }]
import { sendJson, startFakeHttpsHosts } from "./fake-https.mjs";

export { canIsolateTrust } from "./fake-https.mjs";

export async function startFakeSetupService({ host }) {
  const svc = { answer: { status: 404, body: "" } };
  const hosts = await startFakeHttpsHosts({
    [host]: (_req, res) => {
      const a = svc.answer;
      if (a !== "hang") sendJson(res, a.status, a.body);
    },
  });
  return Object.assign(svc, hosts);
}

// A large deterministic body for transfer tests: the page and the test agree on its digest
// without sharing a file.
import { createHash } from "node:crypto";

export const BIG_BODY_BYTES = 50 * 1024 * 1024;
const BLOCK = 65536;

export function bodyBlock(i) {
  const b = Buffer.alloc(BLOCK);
  for (let j = 0; j < b.length; j++) b[j] = (i * 31 + j * 7) & 0xff;
  return b;
}

// Answers `res` with the whole body and its length, writing as fast as the reader takes it.
export function sendBigBody(res) {
  res.writeHead(200, { "content-type": "application/octet-stream", "content-length": BIG_BODY_BYTES });
  let i = 0;
  const pump = () => {
    while (i < BIG_BODY_BYTES / BLOCK) if (!res.write(bodyBlock(i++))) return res.once("drain", pump);
    res.end();
  };
  pump();
}

export function bigBodyDigest() {
  const h = createHash("sha256");
  for (let i = 0; i < BIG_BODY_BYTES / BLOCK; i++) h.update(bodyBlock(i));
  return h.digest("hex");
}

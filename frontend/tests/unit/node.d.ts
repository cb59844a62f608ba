// The little of Node that the unit tests use, declared here: the front end
// is type-checked for the browser, without Node's own type package.
declare module "node:fs" {
  export function readFileSync(path: string | URL, encoding: "utf8"): string;
}
declare module "node:url" {
  export function fileURLToPath(url: string | URL): string;
}

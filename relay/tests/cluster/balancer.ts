// A round-robin TCP load balancer on loopback, like a plain L4 balancer in front of the relays:
// every new connection goes to the next backend, one that refuses the connection is skipped, and
// when either side of a pair closes, the other is closed too. A client that reconnects therefore
// lands on another instance than before.
import { connect, createServer, type AddressInfo, type Server, type Socket } from "node:net";

export class Balancer {
  /** Backend ports; an entry of 0 is a backend that is down. */
  backends: number[] = [];
  private next = 0;
  private readonly sockets = new Set<Socket>();

  private constructor(
    private readonly server: Server,
    readonly port: number,
  ) {}

  static async start(): Promise<Balancer> {
    const server = createServer();
    await new Promise<void>((res) => server.listen(0, "127.0.0.1", res));
    const lb = new Balancer(server, (server.address() as AddressInfo).port);
    server.on("connection", (client) => lb.accept(client));
    return lb;
  }

  /** The next connection goes to backend `i`, the ones after it round-robin from there. */
  route(i: number): void {
    this.next = i;
  }

  private track(s: Socket): void {
    this.sockets.add(s);
    s.on("close", () => this.sockets.delete(s));
    s.on("error", () => s.destroy());
  }

  private accept(client: Socket): void {
    this.track(client);
    client.pause();
    const first = this.next;
    this.next = (this.next + 1) % Math.max(1, this.backends.length);
    this.dial(client, first, this.backends.length);
  }

  private dial(client: Socket, i: number, triesLeft: number): void {
    const port = this.backends[i] ?? 0;
    if (triesLeft <= 0 || client.destroyed) {
      client.destroy();
      return;
    }
    if (port === 0) {
      this.dial(client, (i + 1) % this.backends.length, triesLeft - 1);
      return;
    }
    const upstream = connect({ port, host: "127.0.0.1" });
    const refused = () => {
      upstream.destroy();
      this.dial(client, (i + 1) % this.backends.length, triesLeft - 1);
    };
    upstream.once("error", refused);
    upstream.once("connect", () => {
      upstream.off("error", refused);
      this.track(upstream);
      upstream.setNoDelay(true);
      client.setNoDelay(true);
      client.pipe(upstream);
      upstream.pipe(client);
      client.on("close", () => upstream.destroy());
      upstream.on("close", () => client.destroy());
      client.resume();
    });
  }

  async stop(): Promise<void> {
    for (const s of this.sockets) s.destroy();
    await new Promise<void>((res) => this.server.close(() => res()));
  }
}

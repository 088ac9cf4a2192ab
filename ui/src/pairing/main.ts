// Entry of the pairing window's page.
import { PairingPage } from "./page";

new PairingPage(document).start();

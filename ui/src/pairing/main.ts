import "../messages";

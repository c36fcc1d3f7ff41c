namespace tamsel_proto {}
